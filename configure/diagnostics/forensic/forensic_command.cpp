#include "configure/diagnostics/forensic/forensic_command.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/process/process.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/files/popen_command.h"

namespace velmora::configure {
namespace {

// The line of a start that failed; 200 is the number of the start step (the steps
// before it, setting up the spawn, cannot fail here).
void logStartFailure(int error, const std::string& commandLine) {
  VH_ERROR(agent::kCasePackTag << "runCommandWithSigchild"
                               << " " << 200 << ": " << std::strerror(error) << " for " << commandLine);
}

}  // namespace

namespace {

// The child of runCommand and runListing: a collection command (popen_command.h) with
// the tool's environment without LD_PRELOAD, its error on the null device, its output
// a pipe.
agent::ProcessOptions commandOptions(const std::string& line, std::chrono::milliseconds timeLimit) {
  agent::ProcessOptions options = collectionCommandOptions(line, timeLimit);
  options.dropPreload = true;
  options.error = agent::ChildStream::null();
  options.output = agent::ChildStream::pipe();
  options.closeOtherDescriptors = false;
  return options;
}

// Runs the command with the redirection at its end (as the shell would apply it to the
// line's last command) sent to the section file instead: that part writes to
// descriptor 9, the pipe, and what the line does not redirect goes to the null device.
// `shown` is the line as a shell redirection would read, for the log; `named` is how
// the time cut line names the command.
int runIntoFile(const std::string& command, const std::string& redirection, const std::string& output, bool empty,
                std::uint64_t budget, std::chrono::milliseconds timeLimit, const std::string& shown,
                const std::string& named) {
  SectionFile section = openSectionFile(output, empty);
  if (!section.fd) {
    VH_ERROR(agent::kFieldkitTag << "runCommand ERROR opening " << output << ": " << std::strerror(section.error));
    return kActionFailed;
  }
  const SectionRun run = runIntoSection(
      commandOptions("exec 9>&1 > /dev/null\n" + command + " " + redirection, timeLimit), section, budget, named);
  if (run.cut) return EFBIG;
  if (run.result.timedOut) return kCommandTimedOut;
  if (!run.result.started()) {
    // Not started after an interrupt: the run ends with its own line.
    if (run.result.startError != EINTR) VH_ERROR(agent::kFieldkitTag << "runCommand ERROR executing command: " << shown);
    return kActionFailed;
  }
  return run.result.exited() ? run.result.exitCode : -1;
}

}  // namespace

int runCommand(const std::string& command, const std::string& output, std::uint64_t budget,
               std::chrono::milliseconds timeLimit, const std::string& shown) {
  if (!output.empty()) {
    return runIntoFile(command, ">&9 2>&1", output, false, budget, timeLimit,
                       command + " >> " + agent::shellQuote(output) + " 2>&1", shown.empty() ? command : shown);
  }
  // What the command line did not redirect itself is read and dropped: closing the
  // pipe early would end such a command by SIGPIPE instead of letting it finish.
  const agent::ProcessResult result = agent::runProcess(commandOptions(command, timeLimit));
  if (!result.started()) {
    if (result.startError != EINTR) VH_ERROR(agent::kFieldkitTag << "runCommand ERROR executing command: " << command);
    return kActionFailed;
  }
  if (result.timedOut) return kCommandTimedOut;
  return result.exited() ? result.exitCode : -1;
}

int runListing(const std::string& command, const std::string& output, std::uint64_t budget,
               std::chrono::milliseconds timeLimit) {
  return runIntoFile(command, ">&9 2> /dev/null", output, true, budget, timeLimit,
                     command + " > " + agent::shellQuote(output) + " 2> /dev/null", command);
}

bool commandExists(const std::string& tool) {
  if (runCommand("command -v " + agent::shellQuote(tool) + " > /dev/null 2>&1", "") == 0) return true;
  VH_DEBUG(agent::kCasePackTag << "commandExists"
                               << ": " << tool << " does not exist on host");
  return false;
}

std::optional<int> runCommandWithSigchild(const std::string& shell, const std::string& commandLine) {
  return runCommandWithSigchild(shell, commandLine, nullptr);
}

std::optional<int> runCommandWithSigchild(const std::string& shell, const std::string& commandLine,
                                          const std::function<bool(int, std::string_view)>& take,
                                          std::optional<std::chrono::milliseconds> timeLimit) {
  sigset_t mask = agent::currentSignalMask();
  sigdelset(&mask, SIGCHLD);
  agent::ProcessOptions options;
  options.program = shell;
  options.arguments = {shell, "-c", commandLine};
  options.input = agent::ChildStream::null();
  if (timeLimit) {
    options.timeLimit = *timeLimit;
    options.ownGroup = true;
  }
  options.dropPreload = true;
  options.signalMask = mask;
  options.closeOtherDescriptors = false;
  agent::ProcessResult result;
  if (take) {
    options.output = agent::ChildStream::pipe();
    options.error = agent::ChildStream::pipe();
    // Thrown out of the reading, so that the pipes close and the shell is waited for.
    struct Enough {};
    try {
      result = agent::runProcess(options, [&](int stream, std::string_view data) {
        if (!take(stream, data)) throw Enough{};
      });
    } catch (const Enough&) {
      result = agent::ProcessResult{};  // started; no exit code of its own: the caller ended it
    }
  } else {
    result = agent::runProcess(options);
  }
  if (!result.started()) {
    if (result.startError != EINTR) logStartFailure(result.startError, commandLine);
    return std::nullopt;
  }
  if (result.waitError != 0) return -1;  // the child is gone; nothing to report
  // A shell ended by a signal has no exit code; it must not read as success.
  const int code = result.exited() ? result.exitCode : -1;
  VH_DEBUG(agent::kCasePackTag << result.pid << " exited with " << code << " " << std::strerror(code));
  return code;
}

}  // namespace velmora::configure
