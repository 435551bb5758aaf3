#pragma once
// Runs a diagnostics command through the shell with its output sent to a target.
#include <iosfwd>
#include <string>

namespace velmora::configure {

// The target that copies the command's output to standard output.
inline constexpr const char* kPopenToStdout = "STDOUT";

// Runs the command line with `sh -c` and waits for it. The target is a file path
// (the output and error output of the whole command line appended to it; the path
// goes into the command line as one quoted word), kPopenToStdout, or empty (output read and discarded, so a
// talkative command is never cut off). When the command cannot be started, says
// "ERROR executing command: <command>" on err. Callers quote every value they place
// into the command line.
void runPopenCommand(const std::string& command, const std::string& target, std::ostream& err);

}  // namespace velmora::configure
