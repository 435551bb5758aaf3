/*
 * Supplies the fopencookie callbacks for a child stream: reads and writes go straight to the pipe
 * descriptors, seeking is refused, and fclose closes both ends, reaps the child and frees the
 * ChildPipe.
 */
#include "agent/host/child_pipe.h"

#include <unistd.h>

#include <cerrno>

#include "agent/host/process.h"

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
  const ProcessResult result = waitProcess(pid);
  if (result.waitError != 0) errno = result.waitError;
  // A normal exit gives its code, so a child exiting with 3 makes fclose return 3; a signal death
  // or failed wait gives -1, with errno taken from the wait error when one is set.
  return result.exited() ? result.exitCode : -1;
}

int childPipeClose(void* cookie) {
  auto* pipe = static_cast<ChildPipe*>(cookie);
  if (pipe->readFd != -1) ::close(pipe->readFd);
  if (pipe->writeFd != -1) ::close(pipe->writeFd);
  const int result = pipe->pid != -1 ? waitForChild(pipe->pid) : 0;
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
