#include "agent/host/child_pipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::agent {

ssize_t childPipeRead(void* cookie, char* buffer, size_t size) {
  const auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->readFd == -1) {
    errno = EINVAL;
    return -1;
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
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

int childPipeClose(void* cookie) {
  auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->readFd != -1) ::close(pipe->readFd);
  if (pipe->writeFd != -1) ::close(pipe->writeFd);
  int result = 0;
  if (pipe->pid != -1) result = waitForChild(pipe->pid);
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
