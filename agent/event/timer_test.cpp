/*
 * Tests Timer, which owns a timerfd descriptor, registers with the timer manager on start(),
 * unregisters and disarms on stop(), and runs its callback on the "timers:exec" dispatch thread.
 * The tests read the descriptor's setting with timerfd_gettime and check registration through
 * timerManager(). They capture the log to check the warnings about lost expiries and slow
 * callbacks. Some tests call onReadable directly, with the descriptor armed in the past, so that
 * it holds an exact number of expiries.
 */
#include "agent/event/timer.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "agent/event/timer_manager.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/patterns.h"
#include "testing/process_state.h"

namespace {

using namespace std::chrono_literals;

// One millisecond in nanoseconds, the unit that Timer takes for its period and its warning
// threshold.
constexpr int64_t kMs = 1'000'000;
// An hour, a threshold that no callback in these tests reaches, so none of them logs a
// slow-callback warning.
constexpr int64_t kNoWarning = 3600'000 * kMs;

// it_value is the time left until the next expiry and is zero when the timer is disarmed;
// it_interval is the period that rearms it.
itimerspec armedAs(Timer& timer) {
  itimerspec now{};
  EXPECT_EQ(timerfd_gettime(timer.fds()[0].first, &now), 0);
  return now;
}

// For example, {100, 500000000} gives 100'500'000'000.
int64_t nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000ll + t.tv_nsec; }

bool registered(Timer& timer) { return timerManager()->registrationId(timer).has_value(); }

// Every line of the log that matches the pattern, with its first group as a number.
std::vector<int64_t> matches(const vhtest::LogCapture& log, const std::string& pattern) {
  std::vector<int64_t> out;
  const vhtest::Pattern re(pattern);
  for (const auto& line : log.lines()) {
    // Only level-1 lines are searched; the lost-expiry warning is logged at level 1.
    if (line.level != 1) continue;
    // Group 1 must parse as a number, or stoll throws; every pattern given here captures digits.
    if (const auto m = re.matchWhole(line.text)) out.push_back(std::stoll(m->groups[1]));
  }
  return out;
}

struct ArmCase {
  const char* name;
  int64_t period;
  bool periodic;
  // The interval the descriptor should hold after start(): the period split into seconds and
  // nanoseconds when periodic, zero for a one-shot timer.
  timespec interval;
};

void PrintTo(const ArmCase& c, std::ostream* out) { *out << c.name; }

class TimerArming : public testing::TestWithParam<ArmCase> {};

TEST_P(TimerArming, ArmsThePeriodSplitIntoSecondsAndNanoseconds) {
  const ArmCase& c = GetParam();
  Timer timer("arm", c.period, kNoWarning, c.periodic, [] {});
  // Construction alone does not register the timer.
  EXPECT_FALSE(registered(timer));
  const auto began = std::chrono::steady_clock::now();
  timer.start();
  const itimerspec armed = armedAs(timer);
  const int64_t took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(armed.it_interval.tv_sec, c.interval.tv_sec);
  EXPECT_EQ(armed.it_interval.tv_nsec, c.interval.tv_nsec);
  EXPECT_LE(nanoseconds(armed.it_value), c.period);
  // Armed between the two readings of the clock.
  EXPECT_GE(nanoseconds(armed.it_value), c.period == 0 ? 0 : c.period - took);
  EXPECT_TRUE(registered(timer));
  // The dispatch thread runs, even for a period of 0.
  EXPECT_TRUE(vhtest::eventually([] { return vhtest::threadsNamed("timers:exec") == 1; }));

  timer.stop();
  // stop() both disarms the descriptor and unregisters the timer.
  EXPECT_EQ(nanoseconds(armedAs(timer).it_value), 0);
  EXPECT_FALSE(registered(timer));
}

INSTANTIATE_TEST_SUITE_P(Periods, TimerArming,
                         testing::Values(ArmCase{"periodic 100.5 s", 100'500'000'000, true, {100, 500'000'000}},
                                         ArmCase{"one-shot 100.5 s", 100'500'000'000, false, {0, 0}},
                                         ArmCase{"period 0 arms nothing", 0, true, {0, 0}}));

TEST(Timer, StartingAgainRearmsFromTheNewMoment) {
  // Ten minutes, so the timer never fires during the test.
  constexpr int64_t kPeriod = 600'000 * kMs;
  Timer timer("again", kPeriod, kNoWarning, false, [] {});
  timer.start();
  std::this_thread::sleep_for(150ms);
  // After 150 ms, the first arming has at least 150 ms less left than the period.
  EXPECT_LE(nanoseconds(armedAs(timer).it_value), kPeriod - 150 * kMs);
  // Rearmed from a moment between the two readings of the clock, not from the first start.
  const auto began = std::chrono::steady_clock::now();
  timer.start();
  const int64_t left = nanoseconds(armedAs(timer).it_value);
  const int64_t took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
  // The second start() armed the full period again, so at least kPeriod - took is left, more than
  // the first arming still had.
  EXPECT_GE(left, kPeriod - took);
  timer.stop();
}

TEST(Timer, DestroyingATimerThatNeverStartedClosesItsDescriptorOnce) {
  vhtest::LogCapture log;
  // The manager is created before the descriptor snapshot, so that its own descriptors do not
  // count as opened by the timer.
  timerManager();  // stopping a timer creates the manager when it does not exist yet
  const auto before = vhtest::openDescriptors();
  {
    Timer timer("idle", 10 * kMs, kNoWarning, true, [] {});
    const auto opened = vhtest::newDescriptors(before, vhtest::openDescriptors());
    // Constructing the timer opens exactly one descriptor, a timerfd.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.begin()->second, "anon_inode:[timerfd]");
    EXPECT_FALSE(registered(timer));
  }
  // Leaving the scope closed it, and no close failure was logged.
  EXPECT_TRUE(vhtest::newDescriptors(before, vhtest::openDescriptors()).empty());
  EXPECT_EQ(log.count("TIMER: close() failed"), 0u);
}

// Counts expiries and notes whether each ran on the dispatch thread.
struct Expiries {
  std::atomic<int> count{0};
  std::atomic<bool> allOnDispatchThread{true};
  Timer::Callback callback() {
    return [this] {
      // A callback that runs on a thread not named "timers:exec", or on the main thread (thread id
      // equal to process id), clears the flag for good.
      if (vhtest::currentThreadName() != "timers:exec" || gettid() == getpid()) allOnDispatchThread = false;
      ++count;
    };
  }
};

TEST(Timer, APeriodicTimerFiresEveryPeriodOnTheDispatchThread) {
  Expiries expiries;
  Timer timer("periodic", 10 * kMs, kNoWarning, true, expiries.callback());
  timer.start();
  EXPECT_TRUE(vhtest::eventually([&] { return expiries.count >= 3; }));
  timer.stop();
  EXPECT_TRUE(expiries.allOnDispatchThread);
}

TEST(Timer, AOneShotTimerFiresOnceAndStaysRegisteredUntilStopped) {
  Expiries expiries;
  Timer timer("once", 10 * kMs, kNoWarning, false, expiries.callback());
  timer.start();
  EXPECT_TRUE(vhtest::eventually([&] { return expiries.count == 1; }));
  // Disarmed once it fired: nothing can fire it again, however long the wait.
  const itimerspec armed = armedAs(timer);
  // A one-shot timer has both fields zero once it has fired.
  EXPECT_EQ(nanoseconds(armed.it_value), 0);
  EXPECT_EQ(nanoseconds(armed.it_interval), 0);
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(expiries.count, 1);
  EXPECT_TRUE(registered(timer));
  timer.stop();
  EXPECT_TRUE(expiries.allOnDispatchThread);
}

struct ExpiryCountCase {
  const char* name;
  int expiries;  // how many expiries the descriptor holds when it is read
  std::vector<vhtest::LogCapture::Line> logged;
};

void PrintTo(const ExpiryCountCase& c, std::ostream* out) { *out << c.name; }

class TimerExpiryCount : public testing::TestWithParam<ExpiryCountCase> {};

// The descriptor is armed here with an absolute expiry in the past, so that it
// holds an exact number of expiries when the handler reads it.
TEST_P(TimerExpiryCount, WarnsAboutTheLostOnesAndRunsTheCallbackOnce) {
  const ExpiryCountCase& c = GetParam();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The expiry lies 25 s in the past, which needs a monotonic clock of at least 25 s; 30 s gives a
  // margin.
  if (now.tv_sec < 30) GTEST_SKIP() << "the monotonic clock is too young for an expiry 25 s ago";
  vhtest::LogCapture log;
  int calls = 0;
  Timer timer("lossy", 10'000 * kMs, kNoWarning, true, [&] { ++calls; });
  const int fd = timer.fds()[0].first;
  if (c.expiries > 0) {
    itimerspec past{};
    past.it_value = {now.tv_sec - 25, now.tv_nsec};
    // These expire at -25 s, -15 s and -5 s; the next one, at +5 s, comes after the read. Without
    // an interval the descriptor holds one expiry, and in the "none" case it is never armed.
    if (c.expiries == 3) past.it_interval = {10, 0};  // 25 s, 15 s and 5 s ago
    ASSERT_EQ(timerfd_settime(fd, TFD_TIMER_ABSTIME, &past, nullptr), 0);
  }
  // Called on the test thread without start(); in each case the callback runs exactly once.
  EXPECT_FALSE(timer.onReadable(*timerManager(), fd, EPOLLIN));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.lines(), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Counts, TimerExpiryCount,
                         testing::Values(ExpiryCountCase{"none", 0, {}}, ExpiryCountCase{"one", 1, {}},
                                         ExpiryCountCase{
                                             "three", 3, {{1, "TIMER: Timer \"lossy\" events have been lost: 2"}}}));

TEST(Timer, ExpiriesMissedDuringASlowCallbackAreReported) {
  vhtest::LogCapture log;
  std::atomic<int> calls{0};
  Timer timer("behind", 10 * kMs, kNoWarning, true, [&] {
    // With a 10 ms period, the descriptor accumulates expiries during this 60 ms sleep, and the
    // next read reports all but one of them as lost.
    if (++calls == 1) std::this_thread::sleep_for(60ms);  // about six expiries pass
  });
  timer.start();
  EXPECT_TRUE(vhtest::eventually([&] { return calls >= 2; }));
  timer.stop();
  const auto lost = matches(log, R"(TIMER: Timer "behind" events have been lost: (\d+))");
  ASSERT_FALSE(lost.empty());
  EXPECT_GE(lost[0], 1);
}

struct SlowCase {
  const char* name;
  int64_t threshold;
  std::chrono::milliseconds lasts;
  bool warns;
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class TimerSlowCallback : public testing::TestWithParam<SlowCase> {};

TEST_P(TimerSlowCallback, WarnsWithTheWholeMillisecondsWhenTheThresholdIsReached) {
  const SlowCase& c = GetParam();
  vhtest::LogCapture log;
  std::atomic<int> calls{0};
  Timer timer("slow", 5 * kMs, c.threshold, false, [&] {
    std::this_thread::sleep_for(c.lasts);
    ++calls;
  });
  timer.start();
  ASSERT_TRUE(vhtest::eventually([&] { return calls == 1; }));
  timer.stop();  // the callback, and its warning, are done once this returns
  const auto lasted = matches(log, R"(TIMER: Timer "slow" callback lasted too long: (\d+)ms\.)");
  if (c.warns) {
    ASSERT_EQ(lasted.size(), 1u) << testing::PrintToString(log.texts());
    // The reported milliseconds are at least the sleep, with up to a second of overrun allowed.
    EXPECT_GE(lasted[0], c.lasts.count());
    EXPECT_LT(lasted[0], c.lasts.count() + 1000);
  } else {
    EXPECT_TRUE(lasted.empty()) << testing::PrintToString(log.texts());
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, TimerSlowCallback,
                         testing::Values(SlowCase{"longer than the threshold", 20 * kMs, 25ms, true},
                                         SlowCase{"threshold 0 warns always", 0, 0ms, true},
                                         SlowCase{"shorter than the threshold", 1000 * kMs, 0ms, false}));

TEST(Timer, StopOnTheOwnersThreadReturnsAfterTheRunningCallback) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false}, returned{false};
  Timer timer("busy", 5 * kMs, kNoWarning, false, [&] {
    entered = true;
    released.wait();
    returned = true;
  });
  timer.start();
  ASSERT_TRUE(vhtest::eventually([&] { return entered.load(); }));
  const pid_t owner = gettid();
  // The callback is released only once the owner is blocked inside stop(); returned being true
  // then shows that stop() waited for the callback.
  std::thread releaser([&] {
    vhtest::eventually([&] { return vhtest::threadIsBlocked(owner); });  // the owner waits in stop()
    release.set_value();
  });
  timer.stop();
  EXPECT_TRUE(returned);
  releaser.join();
}

TEST(Timer, StopInsideTheCallbackReturnsAtOnce) {
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  std::unique_ptr<Timer> timer;
  // The callback stops its own timer from the dispatch thread, so stop() must not wait for the
  // callback that is running it.
  timer = std::make_unique<Timer>("self", 5 * kMs, kNoWarning, true, [&] {
    ++calls;
    timer->stop();
    stopped = true;
  });
  timer->start();
  ASSERT_TRUE(vhtest::eventually([&] { return stopped.load(); }));
  EXPECT_EQ(nanoseconds(armedAs(*timer).it_value), 0) << "still armed after the stop";
  std::this_thread::sleep_for(30ms);  // six periods
  // Six periods passed without a second call.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(registered(*timer));
}

TEST(Timer, AnEmptyCallbackThrows) {
  Timer timer("empty", 10 * kMs, kNoWarning, true, {});
  // onReadable invokes the empty std::function, which throws bad_function_call.
  EXPECT_THROW(timer.onReadable(*timerManager(), timer.fds()[0].first, EPOLLIN), std::bad_function_call);
}

TEST(Timer, ACreationFailureNamesTheCall) {
  // In a child without descriptors left, timerfd_create fails.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer run-time needs descriptors for its own checks";
#endif
  const int status = vhtest::runInChild([] {
    rlimit limit{};
    // The limit is one above the highest open descriptor; the dup loop then fills every free slot
    // below it until dup fails.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vhtest::openDescriptors().rbegin()->first + 1);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    while (dup(0) >= 0) {
    }
    try {
      Timer timer("none", kMs, kNoWarning, true, [] {});
    } catch (const std::system_error& e) {
      // 0 means the expected EMFILE message, 3 a different error, 2 no exception, and 1 that
      // setrlimit failed.
      return e.code().value() == EMFILE && std::string(e.what()) == "timerfd_create(): Too many open files" ? 0 : 3;
    }
    return 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
