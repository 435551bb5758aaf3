/*
 * Wraps a monotonic timerfd as an event source of the process-wide manager. start() registers the
 * timer and arms the descriptor, the manager's dispatch thread calls onReadable when it fires, and
 * stop() disarms and unregisters it. onReadable drains the expiry count, runs the callback and
 * times it against slowThreshold_. owner_ ties disarming to the process that armed the timer, so a
 * forked child holding the same descriptor leaves the parent's timer running.
 */
#include "agent/event/timer.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "agent/event/timer_manager.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// Nonblocking so that onReadable's drain loop ends with EAGAIN instead of blocking.
int32_t createTimerDescriptor() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd == -1) throw std::system_error(errno, std::system_category(), "timerfd_create()");
  return fd;
}

void logDebugFailure(const char* call) {
  const int error = errno;
  VH_DEBUG(velmora::agent::kTimerTag << call << " failed: " << std::strerror(error));
}

}  // namespace

Timer::Timer(std::string name, int64_t period, int64_t slowThreshold, bool periodic, Callback callback)
    : fd_(createTimerDescriptor()),
      callback_(std::move(callback)),
      period_(period),
      slowThreshold_(slowThreshold),
      periodic_(periodic),
      name_(std::move(name)),
      owner_(::getpid()) {}

Timer::~Timer() {
  try {
    // Whatever stop() throws is logged here, so the descriptor is still closed and no exception
    // leaves the destructor.
    stop();
  } catch (const std::exception& e) {
    VH_ERROR(velmora::agent::kTimerTag << "Timer \"" << name_ << "\" could not be stopped: " << e.what());
  }
  if (::close(fd_) != 0) logDebugFailure("close()");
}

void Timer::start() {
  TimerManager* manager = timerManager();
  if (manager == nullptr) throw std::runtime_error("the timer manager has been destroyed");
  manager->startDispatchThread();
  // Recorded before registering, so stop() in this process acts on the timer from the moment it
  // can be dispatched.
  owner_ = ::getpid();
  manager->addSource(*this);
  itimerspec arm{};
  // Example: a period of 1,500,000,000 ns arms at 1 s plus 500,000,000 ns. A period of 0 gives an
  // all-zero value, which timerfd_settime takes as disarming.
  arm.it_value.tv_sec = period_ / kNanosecondsPerSecond;
  arm.it_value.tv_nsec = period_ % kNanosecondsPerSecond;
  if (periodic_) arm.it_interval = arm.it_value;
  if (::timerfd_settime(fd_, 0, &arm, nullptr) == -1) {
    throw std::system_error(errno, std::system_category(), "timerfd_settime()");
  }
}

void Timer::stop() {
  if (::getpid() != owner_) return;
  const itimerspec disarm{};
  if (::timerfd_settime(fd_, 0, &disarm, nullptr) == -1) logDebugFailure("timerfd_settime()");
  // Null only after the exit hook has destroyed the manager: nothing to leave then.
  if (TimerManager* manager = timerManager()) manager->removeSource(*this);
}

IOSource::Descriptors Timer::fds() { return {{fd_, EPOLLIN | EPOLLET}}; }

bool Timer::onReadable(TimerManager&, int32_t, uint32_t) {
  uint64_t expiries = 0;
  // The descriptor is edge-triggered, so it is read until EAGAIN. A timerfd read returns the
  // expiries since the last read, and the last count read is kept.
  for (;;) {
    uint64_t value = 0;
    const ssize_t got = ::read(fd_, &value, sizeof value);
    if (got == -1) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      throw std::system_error(errno, std::system_category(), "read()");
    }
    if (got != static_cast<ssize_t>(sizeof value)) break;
    expiries = value;
  }
  if (expiries > 1)
    VH_WARNING(velmora::agent::kTimerTag << "Timer \"" << name_ << "\" events have been lost: " << expiries - 1);

  const auto started = std::chrono::steady_clock::now();
  callback_();
  const int64_t milliseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() /
      kNanosecondsPerMillisecond;
  // The duration is truncated to whole milliseconds first: a 1.9 ms callback with a 1.5 ms
  // threshold counts as 1 ms and is not reported.
  if (milliseconds * kNanosecondsPerMillisecond >= slowThreshold_) {
    VH_WARNING(velmora::agent::kTimerTag << "Timer \"" << name_ << "\" callback lasted too long: " << milliseconds
                                         << "ms.");
  }
  // False keeps the dispatch loop running.
  return false;
}
