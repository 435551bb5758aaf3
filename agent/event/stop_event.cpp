/*
 * Once triggered, StopEvent's eventfd stays readable and ends every dispatch loop; its atomic flag
 * reports the trigger to any thread.
 */
#include "agent/event/stop_event.h"

#include <sys/epoll.h>

IOSource::Descriptors StopEvent::fds() { return {{descriptor(), EPOLLIN}}; }

bool StopEvent::onReadable(TimerManager&, int32_t, uint32_t) { return true; }

bool StopEvent::isTriggered() { return triggered_.load(); }

void StopEvent::trigger() noexcept {
  triggered_.exchange(true);
  signal();
}
