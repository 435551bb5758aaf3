#include "configure/files/popen_command.h"

#include <cstdio>
#include <iostream>

#include "agent/host/process.h"
#include "agent/host/shell_quote.h"

namespace velmora::configure {

void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err) {
  const bool toStdout = target == kPopenToStdout;
  std::string line = command;
  // Grouped, so that every part of a list or pipeline writes to the target, not the last only.
  if (!target.empty() && !toStdout) line = "{ " + command + "\n} >> " + agent::shellQuote(target) + " 2>&1";
  agent::ProcessOptions options = agent::ProcessOptions::shell(line);
  options.output = agent::ChildStream::pipe();
  options.signalMask = agent::currentSignalMask();
  // The child's error output goes to the process's descriptor 2: the buffers go first.
  std::cout.flush();
  std::fflush(stdout);
  // Read to the end either way: a command whose pipe is closed early dies of SIGPIPE.
  const agent::ProcessResult result = agent::runProcess(options, [&](int, std::string_view data) {
    if (toStdout) std::fwrite(data.data(), 1, data.size(), stdout);
  });
  if (toStdout) std::fflush(stdout);
  if (!result.started()) err << "ERROR executing command: " << line << '\n';
}

}  // namespace velmora::configure
