#pragma once
// The timer manager's stop source: an eventfd whose readiness ends the dispatch loop.
#include <atomic>

#include "agent/event/event_fd.h"
#include "agent/event/io_source.h"

class StopEvent : private EventFD, public ITriggered {
 public:
  StopEvent() = default;  // throws std::system_error "eventfd()"

  // The eventfd, level-triggered for reading.
  Descriptors fds() override;
  // Ends the dispatch loop. The counter is left unread, so the eventfd stays
  // readable and any later loop on it ends too.
  bool onReadable(TimerManager& manager, int32_t fd, uint32_t events) override;
  bool isTriggered() override;

  // Sets the trigger flag and signals the eventfd.
  void trigger() noexcept;

 private:
  std::atomic<bool> triggered_{false};
};
