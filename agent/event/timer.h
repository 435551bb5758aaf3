#pragma once
// A named periodic or one-shot callback on a timer descriptor, dispatched on the
// timer manager's thread, with warnings for missed expiries and slow callbacks.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/event/io_source.h"

// Timer periods and thresholds are nanoseconds.
inline constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

class Timer : public IOSource {
 public:
  using Callback = std::function<void()>;

  // Creates the timer descriptor, disarmed and not registered with the manager.
  // period and slowThreshold are nanoseconds. Throws std::system_error
  // "timerfd_create()".
  Timer(std::string name, int64_t period, int64_t slowThreshold, bool periodic, Callback callback);
  // Stops the timer, then closes the descriptor. In a process other than the one that
  // armed it (a forked child), only the descriptor is closed.
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Registers the timer with the process-wide manager, starting its dispatch
  // thread on the first start, and arms it: the first expiry comes one period from
  // now. Throws std::system_error "timerfd_settime()" (the timer then stays
  // registered and disarmed), or what the manager throws.
  void start();
  // Disarms the timer and unregisters it; returns once no other thread is inside
  // the callback. Called from inside the callback it does not wait for itself. In a
  // process other than the one that armed it (or built it, until armed) it does
  // nothing: the descriptor, and so the arming, is shared with that process.
  void stop();

  // The timer descriptor, edge-triggered for reading.
  Descriptors fds() override;
  // Reads the expiry count, warns about missed expiries, runs the callback once
  // and warns when it lasted at least the threshold. Runs on the dispatch thread.
  bool onReadable(TimerManager& manager, int32_t fd, uint32_t events) override;

 private:
  const int32_t fd_;
  const Callback callback_;
  const int64_t period_;
  const int64_t slowThreshold_;
  const bool periodic_;
  const std::string name_;
  // The process that armed the timer, or built it until armed. Atomic: a callback on
  // the dispatch thread may stop the timer while its owner starts it again.
  std::atomic<pid_t> owner_;
};
