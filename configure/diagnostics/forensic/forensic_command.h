#pragma once
// Shell helpers of the forensic pack. None throws.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "configure/action/exit_status.h"
#include "configure/diagnostics/forensic/bounded_section.h"

namespace velmora::configure {

// What runCommand and runListing return for a command ended at its time limit.
inline constexpr int kCommandTimedOut = ETIME;

// Runs the command line with /bin/sh, standard input and error on the null device,
// as the leader of a process group of its own. A non-empty `output` names a section
// file that receives what " >> output 2>&1" at the line's end would append: the tool
// opens it (never through a link at its name, O_APPEND) and writes what the command
// gives through a pipe, until the file holds budget bytes; past them the section ends
// with its cut line and the command is cut off. With an empty one the output is
// discarded. Past the time limit the group is killed and the section ends with the
// time cut line (timeCutLine, popen_command.h). Returns the shell's exit code 0 to
// 255, -1 when a signal ended it, EFBIG when the section was cut, kCommandTimedOut
// past the limit, or kActionFailed (logged) when the file could not be opened or no
// pipe or shell could be made. The time cut line names `shown`, or the command when
// that is empty.
int runCommand(const std::string& command, const std::string& output, std::uint64_t budget = kSectionBudget,
               std::chrono::milliseconds timeLimit = kCommandTimeLimit, const std::string& shown = "");

// The same as " > output 2> /dev/null" at the line's end would: the file is emptied
// first and the error output dropped.
int runListing(const std::string& command, const std::string& output, std::uint64_t budget = kSectionBudget,
               std::chrono::milliseconds timeLimit = kCommandTimeLimit);

// Whether "command -v" finds the tool (a built-in or function counts).
bool commandExists(const std::string& tool);

// Runs `shell -c commandLine` with standard input on the null device, its output and
// error the tool's, with the tool's signal mask less SIGCHLD, and waits for its end.
// Returns its exit code, -1 when a signal ended it, or nothing (logged) when it could
// not be started.
std::optional<int> runCommandWithSigchild(const std::string& shell, const std::string& commandLine);

// The same with the shell's standard output and error each a pipe, whose pieces go to
// take (1 or 2, the bytes) as they come. Once take returns false the pipes are closed:
// the command ends at its next write, and the shell's end is waited for. Past the time
// limit the shell's process group is killed and -1 returned.
std::optional<int> runCommandWithSigchild(const std::string& shell, const std::string& commandLine,
                                          const std::function<bool(int, std::string_view)>& take,
                                          std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

}  // namespace velmora::configure
