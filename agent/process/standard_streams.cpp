/*
 * Makes sure descriptors 0 to 2 are occupied and replaces SIGPIPE's action with an empty handler.
 * prepareStandardStreams calls reserveDescriptor in ascending order, and reserveDescriptor relies
 * on that order.
 */
#include "agent/process/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace velmora::agent {
namespace {

constexpr const char* kNullDevicePath = "/dev/null";

// C linkage because it is handed to sigaction as a plain handler.
extern "C" void discardSignal(int) {}

void reserveDescriptor(int fd) {
  // Only a descriptor that fcntl reports as EBADF is filled; any other failure leaves it alone.
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = ::open(kNullDevicePath, (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
  if (opened < 0) throw std::system_error(errno, std::generic_category(), std::string("open ") + kNullDevicePath);
  // The lowest free descriptor is this one, as the lower ones are open already.
  if (opened != fd) {
    const int moved = ::dup2(opened, fd);
    // Saved because close may overwrite errno before the throw.
    const int error = errno;
    ::close(opened);
    if (moved < 0) throw std::system_error(error, std::generic_category(), "dup2");
  }
}

}  // namespace

void prepareStandardStreams() {
  // Ascending order lets each open land on its own slot: with 0 and 1 closed, 0 is filled first,
  // then 1.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) reserveDescriptor(fd);
  struct sigaction action {};
  action.sa_handler = discardSignal;
  // Slow calls interrupted by the caught signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "sigaction(SIGPIPE)");
}

}  // namespace velmora::agent
