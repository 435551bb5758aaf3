#include "configure/diagnostics/forensic/forensic_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/host/full_sleep.h"
#include "agent/host/shell_command.h"
#include "agent/host/shell_quote.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"

extern char** environ;

namespace velmora::configure {
namespace {

// Frees the spawn attributes on every path out of runCommandWithSigchild.
class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() {
    if (error_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

void logStep(int step, int error, const std::string& suffix = "") {
  VH_ERROR(agent::kCasePackTag << "runCommandWithSigchild"
                               << " " << step << ": " << std::strerror(error) << suffix);
}

// One second, restarted when a signal cuts it short.
void sleepOneSecond() { agent::sleepFully(std::chrono::seconds(1)); }

}  // namespace

int runCommand(const std::string& command, const std::string& output) {
  const std::string line = output.empty() ? command : command + " >> " + output + " 2>&1";
  // The stream's pipe stays close-on-exec, so no later command inherits it.
  FILE* stream = agent::openShellStream(line.c_str());
  if (stream == nullptr) {
    VH_ERROR(agent::kFieldkitTag << "runCommand ERROR executing command: " << line);
    return kActionFailed;
  }
  // What the command line did not redirect itself is read and dropped: closing the
  // pipe early would end such a command by SIGPIPE instead of letting it finish.
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stream) == sizeof buffer) {
  }
  return std::fclose(stream);
}

bool commandExists(const std::string& tool) {
  if (runCommand("command -v " + agent::shellQuote(tool) + " > /dev/null 2>&1", "") == 0) return true;
  VH_DEBUG(agent::kCasePackTag << "commandExists"
                               << ": " << tool << " does not exist on host");
  return false;
}

std::optional<int> runCommandWithSigchild(const std::string& shell, const std::string& commandLine) {
  SpawnAttributes attributes;
  if (attributes.error() != 0) return logStep(161, attributes.error()), std::nullopt;
  if (const int error = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK); error != 0) {
    return logStep(172, error), std::nullopt;
  }
  sigset_t mask;
  if (const int error = pthread_sigmask(SIG_SETMASK, nullptr, &mask); error != 0)
    return logStep(180, error), std::nullopt;
  if (::sigdelset(&mask, SIGCHLD) != 0) return logStep(186, errno), std::nullopt;
  if (const int error = posix_spawnattr_setsigmask(attributes.get(), &mask); error != 0) {
    return logStep(192, error), std::nullopt;
  }
  std::string shellText = shell;
  std::string dashC = "-c";
  std::string lineText = commandLine;
  char* const argv[] = {shellText.data(), dashC.data(), lineText.data(), nullptr};
  pid_t child = -1;
  if (const int error = agent::spawnWithoutPreload(&child, shell.c_str(), nullptr, attributes.get(), argv, environ);
      error != 0) {
    return logStep(200, error, " for " + commandLine), std::nullopt;
  }
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) break;
    if (waited < 0 && errno != EINTR) return -1;  // the child is gone; nothing to report
    sleepOneSecond();
  }
  // A shell ended by a signal has no exit code; its 0 bits must not read as success.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  VH_DEBUG(agent::kCasePackTag << child << " exited with " << code << " " << std::strerror(code));
  return code;
}

}  // namespace velmora::configure
