#include "configure/cli/tool_main.h"

#include <exception>
#include <iostream>

#include "configure/cli/dispatch.h"
#include "configure/cli/tool_logger.h"
#include "configure/action/tool_options.h"
#include "configure/cli/usage.h"

namespace velmora::configure {

int toolMain(int argc, char** argv) {
  ParsedCommandLine parsed = parseCommandLine(argc, argv);
  if (parsed.exitStatus) return *parsed.exitStatus;
  const std::string program = programPath(argc, argv);
  if (parsed.options.action == ActionCode::None) {
    std::cerr << "missing action\n\n";
    printUsage(std::cout, program);
    return 1;
  }
  try {
    installToolLogger(parsed.options, program);
    return runAction(parsed.options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}

}  // namespace velmora::configure
