#include "configure/files/popen_command.h"

#include <cstdio>
#include <iostream>

#include "agent/host/shell_quote.h"

namespace velmora::configure {

void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err) {
  const bool toStdout = target == kPopenToStdout;
  std::string line = command;
  // Grouped, so that every part of a list or pipeline writes to the target, not the last only.
  if (!target.empty() && !toStdout) line = "{ " + command + "\n} >> " + agent::shellQuote(target) + " 2>&1";
  // The child writes to the process's descriptors: its buffers go first.
  std::cout.flush();
  std::fflush(stdout);
  FILE* pipe = ::popen(line.c_str(), "re");
  if (pipe == nullptr) {
    err << "ERROR executing command: " << line << '\n';
    return;
  }
  // Read to the end either way: a command whose pipe is closed early dies of SIGPIPE.
  char buffer[1024];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    if (toStdout) std::fwrite(buffer, 1, n, stdout);
  }
  if (toStdout) std::fflush(stdout);
  ::pclose(pipe);
}

}  // namespace velmora::configure
