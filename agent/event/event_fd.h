#pragma once
// An owned eventfd descriptor that other threads signal to wake a waiter.
#include <sys/eventfd.h>

#include <cstdint>

class EventFD {
 public:
  // Throws std::system_error "eventfd()".
  explicit EventFD(int flags = EFD_CLOEXEC | EFD_SEMAPHORE);
  virtual ~EventFD();
  EventFD(const EventFD&) = delete;
  EventFD& operator=(const EventFD&) = delete;

  // Makes the descriptor readable (adds 1 to its counter). A failure is logged;
  // never throws.
  void signal() noexcept;
  int32_t descriptor() const { return fd_; }

 private:
  int32_t fd_;
};

// Logs the failure of close() that errno describes, as a warning.
void logCloseFailure();
