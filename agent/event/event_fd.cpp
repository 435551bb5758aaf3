/*
 * Wraps an eventfd. The constructor opens it or throws, the destructor closes it and logs a failed
 * close as a warning, and signal() adds 1 to the counter, turning any write error into a logged
 * error rather than an exception.
 */
#include "agent/event/event_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"

EventFD::EventFD(int flags) : fd_(::eventfd(0, flags)) {
  if (fd_ == -1) throw std::system_error(errno, std::system_category(), "eventfd()");
}

EventFD::~EventFD() {
  if (::close(fd_) != 0 && velmora::agent::admittingLogger(velmora::agent::LOG_LEVEL_WARNING)) logCloseFailure();
}

void EventFD::signal() noexcept {
  try {
    const uint64_t one = 1;
    for (;;) {
      const ssize_t written = ::write(fd_, &one, sizeof one);
      if (written == static_cast<ssize_t>(sizeof one)) return;
      // EINTR goes round the loop again. Any other failure is thrown into the catch below and
      // logged. For example, EAGAIN from a full counter on a non-blocking descriptor.
      if (written == -1 && errno != EINTR) throw std::system_error(errno, std::system_category(), "write()");
    }
  } catch (const std::exception& e) {
    try {
      VH_ERROR(velmora::agent::kIoWrappersTag << "event fd exception: " << e.what());
    } catch (...) {
      // Out of memory while logging; the signal is lost either way.
    }
  }
}

void logCloseFailure() {
  // errno is saved first, before the logging macro runs code that could change it.
  const int error = errno;
  VH_WARNING(velmora::agent::kIoWrappersTag << "close() failed: " << std::strerror(error));
}
