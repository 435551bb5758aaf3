/*
 * Runs one invocation of the tool. It parses the command line and stops early with the parser's
 * exit status, or reports a missing action together with the usage text and status 1. Otherwise it
 * installs the logger and runs the chosen action, turning any std::exception from either step into
 * a one-line message on the error stream and status 1.
 */
#include "configure/cli/tool_main.h"

#include <exception>
#include <new>
#include <ostream>
#include <sstream>

#include "configure/action/result_output.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/cli/command_line.h"
#include "configure/cli/dispatch.h"
#include "configure/cli/tool_logger.h"
#include "configure/cli/usage.h"

namespace velmora::configure {
namespace {
constexpr const char* kOutOfMemory = "not enough memory to complete the action";
}  // namespace

int toolMain(int argc, char** argv) {
  const ToolStreams streams = processStreams();
  ParsedCommandLine parsed = parseCommandLine(argc, argv, streams);
  if (parsed.exitStatus) return *parsed.exitStatus;
  const std::string program = programPath(argc, argv);
  if (parsed.options.action == ActionCode::None) {
    streams.err << "missing action\n\n";
    std::ostringstream usage;
    printUsage(usage, program);
    return endWithResult(streams.out, streams.err, usage.str(), 1);
  }
  try {
    // Installing the logger inside the try means its std::runtime_error for a log file that cannot
    // be opened is reported the same way as a failed action.
    installToolLogger(parsed.options, program);
    return runAction(parsed.options, streams);
  } catch (const std::bad_alloc&) {
    // Its own text ("std::bad_alloc") says nothing to the user.
    streams.err << kOutOfMemory << '\n';
    return 1;
  } catch (const std::exception& e) {
    streams.err << e.what() << '\n';
    return 1;
  }
}

}  // namespace velmora::configure
