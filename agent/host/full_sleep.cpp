/*
 * Sleeps for the whole duration, resuming after signal interruptions.
 */
#include "agent/host/full_sleep.h"

#include <cerrno>
#include <ctime>

namespace velmora::agent {

void sleepFully(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{};
  left.tv_sec = static_cast<time_t>(seconds.count());
  left.tv_nsec = static_cast<long>((duration - seconds).count());
  // nanosleep writes the unslept time back into left, so each retry sleeps only what remains; 1.5
  // s starts as 1 s plus 500000000 ns.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace velmora::agent
