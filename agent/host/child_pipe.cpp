#include "agent/host/child_pipe.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmora::agent {
namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWaitPoll{10};

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

void killGroup(ChildPipe& pipe) {
  ::kill(-pipe.pid, SIGKILL);
  pipe.timedOut = true;
}

int decodeStatus(int status) { return WIFSIGNALED(status) ? -1 : WEXITSTATUS(status); }

// The child's decoded status once it ended before the deadline; past the deadline its
// group is killed and nothing is returned (waitForChild then reaps it).
std::optional<int> reapBeforeDeadline(ChildPipe& pipe) {
  while (Clock::now() < *pipe.deadline) {
    int status = 0;
    const pid_t waited = ::waitpid(pipe.pid, &status, WNOHANG);
    if (waited == pipe.pid) return decodeStatus(status);
    if (waited == -1 && errno != EINTR) return -1;
    std::this_thread::sleep_for(kWaitPoll);
  }
  killGroup(pipe);
  return std::nullopt;
}
}  // namespace

ssize_t childPipeRead(void* cookie, char* buffer, size_t size) {
  auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->readFd == -1) {
    errno = EINVAL;
    return -1;
  }
  if (pipe->timedOut) return 0;
  while (pipe->deadline) {
    pollfd ready{pipe->readFd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, millisecondsUntil(*pipe->deadline));
    if (polled > 0) break;
    if (polled == -1 && errno == EINTR) continue;
    if (polled == 0 && Clock::now() < *pipe->deadline) continue;
    killGroup(*pipe);
    return 0;
  }
  return ::read(pipe->readFd, buffer, size);
}

ssize_t childPipeWrite(void* cookie, const char* data, size_t size) {
  const auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->writeFd == -1) {
    errno = EINVAL;
    return -1;
  }
  return ::write(pipe->writeFd, data, size);
}

int childPipeSeek(void*, off64_t*, int) {
  errno = ENOSYS;
  return -1;
}

int waitForChild(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == -1) return -1;
  return decodeStatus(status);
}

int childPipeClose(void* cookie) {
  auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->readFd != -1) ::close(pipe->readFd);
  if (pipe->writeFd != -1) ::close(pipe->writeFd);
  int result = 0;
  if (pipe->pid != -1) {
    std::optional<int> reaped;
    if (pipe->deadline && !pipe->timedOut) reaped = reapBeforeDeadline(*pipe);
    result = reaped ? *reaped : waitForChild(pipe->pid);
    if (pipe->timedOut) result = -1;
  }
  delete pipe;
  return result;
}

cookie_io_functions_t childPipeFunctions() {
  cookie_io_functions_t functions{};
  functions.read = childPipeRead;
  functions.write = childPipeWrite;
  functions.seek = childPipeSeek;
  functions.close = childPipeClose;
  return functions;
}

}  // namespace velmora::agent
