#pragma once
// A racer: another account's process that repeats a step until it is stopped, and
// counts its steps in memory it shares with the test, so that a race test can tell
// that its racer ran and that whole steps of it fell within a run.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vhtest {

class Racer {
 public:
  // Starts it as the other account, from the test's only thread (see
  // startAsOtherAccount), and returns once its first step has begun or it has ended:
  // then a run started after it cannot lend it a descriptor (a pipe held for ever).
  explicit Racer(const std::function<void()>& step);
  ~Racer();
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

  // Whether its first step began.
  bool started() const;
  // The steps it has completed.
  std::uint64_t steps() const;
  // Runs run and returns how many whole steps of the racer fell within it.
  std::uint64_t wholeStepsDuring(const std::function<void()>& run) const;
  // For a step that waits for a run's move and answers it: called by the step (in the
  // racer's process) when it has answered one; meetings() counts those calls.
  static void countMeeting();
  std::uint64_t meetings() const;
  // Ends it and waits for it; its exit status as asOtherAccount's (0: it ran until told).
  int stop();

 private:
  struct Shared {
    std::atomic<bool> begun{false};
    std::atomic<bool> stopping{false};
    // 32 bits: lock-free on every target (shared between processes), and more steps
    // than any test's racer takes.
    std::atomic<std::uint32_t> steps{0};
    std::atomic<std::uint32_t> meetings{0};
  };
  static Shared* inRacer_;  // the racer's own process's
  Shared* shared_ = nullptr;
  pid_t child_ = -1;
  int status_ = -1;
};

}  // namespace vhtest
