#include "configure/services/service_control.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "agent/host/shell_quote.h"

extern char** environ;

namespace velmora::configure {
namespace {

constexpr const char* kService = "quorin";
constexpr const char* kDaemonUnit = "quorin-daemon";

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals that would end the tool between a stop and its start.
sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHeldSignals) sigaddset(&set, s);
  return set;
}

// The caller's environment with PATH replaced by the child's search path (left out when unset).
std::vector<std::string> commandEnvironment(const std::optional<std::string>& searchPath) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  if (const std::optional<std::string> path = agent::childSearchPath(searchPath)) env.push_back("PATH=" + *path);
  return env;
}

// Runs one command line with `/bin/sh -c` and waits for it. The shell starts with the
// hang-up signal ignored and the tool's mask without the held signals. SIGPIPE is
// ignored in it as well: it writes into the tool's standard output, which may be a
// pipe whose reader has gone, and a start must not end at a status line it prints. While it runs
// the tool ignores hang-ups too, unless a ServiceStop holds them: then one that
// arrives waits for the hold's end like the other held signals.
int runServiceCommand(const std::string& line, const std::optional<std::string>& searchPath) {
  sigset_t toolMask;
  pthread_sigmask(SIG_SETMASK, nullptr, &toolMask);
  sigset_t childMask = toolMask;
  for (int held : kHeldSignals) sigdelset(&childMask, held);
  const bool hangUpHeld = sigismember(&toolMask, SIGHUP) == 1;
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ignore.sa_flags = SA_RESTART;
  sigemptyset(&ignore.sa_mask);
  const bool replaced = !hangUpHeld && sigaction(SIGHUP, &ignore, &old) == 0;

  // Everything the child needs is made before the fork: it only calls async-signal-safe functions.
  std::vector<std::string> envText = commandEnvironment(searchPath);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string command = line;
  char sh[] = "sh", dashC[] = "-c";
  char* argv[] = {sh, dashC, command.data(), nullptr};
  int errorPipe[2];
  int status = 0;
  bool ran = false;
  // The child inherits the process's buffers: empty them, whatever stream an action writes to.
  std::cout.flush();
  std::fflush(nullptr);
  if (::pipe2(errorPipe, O_CLOEXEC) == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGHUP, SIG_IGN);
      ::signal(SIGPIPE, SIG_IGN);
      ::sigprocmask(SIG_SETMASK, &childMask, nullptr);
      ::execve("/bin/sh", argv, envp.data());
      const int error = errno;  // the shell did not run: the parent learns it from the pipe
      [[maybe_unused]] const ssize_t n = ::write(errorPipe[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(errorPipe[1]);
    if (pid > 0) {
      int execError = 0;
      ssize_t n;
      while ((n = ::read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
      }
      bool waited;
      while (!(waited = ::waitpid(pid, &status, 0) == pid) && errno == EINTR) {
      }
      ran = waited && n == 0;
    }
    ::close(errorPipe[0]);
  }
  if (replaced) sigaction(SIGHUP, &old, nullptr);
  if (!ran || !WIFEXITED(status)) return kActionFailed;
  return WEXITSTATUS(status);
}

}  // namespace

std::string findProgram(const std::string& name, const std::optional<std::string>& searchPath) {
  for (const std::string& dir : absoluteSearchDirs(agent::childSearchPath(searchPath))) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> serviceCommandLines(bool start, const std::string& systemctl) {
  const std::string service = kService;
  if (systemctl.empty()) return {"service " + service + (start ? " start" : " stop")};
  const std::string sc = agent::shellQuote(systemctl);
  if (start) return {sc + " start " + service};
  return {sc + " stop " + service, sc + " reset-failed " + kDaemonUnit};
}

int controlServices(bool start, const std::optional<std::string>& searchPath) {
  const std::vector<std::string> lines = serviceCommandLines(start, findProgram("systemctl", searchPath));
  int status = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int result = runServiceCommand(lines[i], searchPath);
    if (i == 0) status = result;  // what follows the stop is tidying up only
  }
  return status;
}

ServiceStop::ServiceStop(std::ostream& err, std::optional<std::string> searchPath)
    : err_(err), searchPath_(std::move(searchPath)) {
  const sigset_t held = heldSignals();
  holding_ = pthread_sigmask(SIG_BLOCK, &held, &previousMask_) == 0;
  stopStatus_ = controlServices(false, searchPath_);
  pending_ = stopStatus_ == 0;
  if (!pending_) release();
}

ServiceStop::~ServiceStop() {
  if (!pending_) return;
  // Leaving without the start (an exception): the service must not stay stopped.
  if (start() != 0) err_ << "failed to start services\n";
}

int ServiceStop::start() {
  if (!pending_) return 0;
  pending_ = false;
  const int status = controlServices(true, searchPath_);
  release();
  return status;
}

void ServiceStop::release() {
  if (holding_) pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  holding_ = false;
}

int restartServices(std::ostream& err, const std::optional<std::string>& searchPath) {
  ServiceStop stop(err, searchPath);
  if (stop.stopStatus() != 0) {
    err << "failed to stop services\n";
    return kActionFailed;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // resumes after interruptions
  if (stop.start() != 0) {
    err << "failed to start services\n";
    return kActionFailed;
  }
  return 0;
}

int handleRestart(const ToolOptions&, const ToolStreams& streams) { return restartServices(streams.err); }

}  // namespace velmora::configure
