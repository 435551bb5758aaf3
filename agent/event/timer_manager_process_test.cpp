// The process-wide manager across a process's life: its exit hook, seen from a
// probe program, and a forked child that builds a manager of its own.
#include <sys/timerfd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/event/timer.h"
#include "agent/event/timer_manager.h"
#include "testing/child_process.h"
#include "testing/emulation.h"
#include "testing/process_state.h"
#include "testing/subprocess.h"

namespace {

// The probe's report: stage to its "fd <target>" and "thread <name>" items.
using Report = std::map<std::string, std::multiset<std::string>>;

struct ProbeRun {
  vhtest::RunResult result;
  Report report;
};

ProbeRun runProbe(const std::string& mode) {
  vhtest::Environment env{{"PATH", "/usr/bin:/bin"}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  vhtest::RunOptions options;
  options.env = env;
  ProbeRun run;
  run.result = vhtest::run({std::string(VH_BINARY_DIR) + "/testlib/timer_exit_probe", mode}, options);
  std::istringstream lines(run.result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    const std::string stage = line.substr(0, space);
    if (stage == "created" || stage == "armed" || stage == "exit") run.report[stage].insert(line.substr(space + 1));
  }
  return run;
}

size_t items(const std::multiset<std::string>& stage, const std::string& item) { return stage.count(item); }

struct ProbeCase {
  const char* mode;
  bool arms;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.mode; }

class TimerManagerExit : public testing::TestWithParam<ProbeCase> {};

// Creating the manager opens its epoll instance and eventfd and starts no thread;
// arming a timer starts "timers:exec"; the exit hook joins it and closes every
// descriptor once. The late-timer probe destroys a started timer after the hook,
// which must find no manager rather than the freed one.
TEST_P(TimerManagerExit, TheExitHookJoinsTheDispatchThreadAndClosesEveryDescriptorOnce) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "the probe is a program of the target, which qemu-user does not start";
  const ProbeCase& c = GetParam();
  const ProbeRun run = runProbe(c.mode);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;

  const auto& created = run.report.at("created");
  EXPECT_EQ(items(created, "fd anon_inode:[eventpoll]"), 1u);
  EXPECT_EQ(items(created, "fd anon_inode:[eventfd]"), 1u);
  EXPECT_EQ(items(created, "thread timer_exit_prob"), 1u) << run.result.out;
  EXPECT_EQ(created.size(), 3u) << run.result.out;  // and nothing else: no thread yet

  if (c.arms) {
    const auto& armed = run.report.at("armed");
    EXPECT_EQ(items(armed, "thread timers:exec"), 1u) << run.result.out;
    EXPECT_EQ(items(armed, "fd anon_inode:[timerfd]"), 1u);
  } else {
    EXPECT_FALSE(run.report.contains("armed"));
  }

  const auto& exited = run.report.at("exit");
  for (const std::string& item : exited) EXPECT_EQ(item.rfind("fd ", 0), std::string::npos) << item;
  EXPECT_EQ(items(exited, "thread timers:exec"), 0u);
  EXPECT_EQ(run.result.out.find("close() failed"), std::string::npos) << run.result.out;
  EXPECT_EQ(run.result.out.find("did not fire"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerManagerExit,
                         testing::Values(ProbeCase{"idle", false}, ProbeCase{"armed", true},
                                         ProbeCase{"late-timer", true}));

std::set<int> descriptorsOf(const std::string& target) {
  std::set<int> out;
  for (const auto& [fd, linked] : vhtest::openDescriptors()) {
    if (linked == target) out.insert(fd);
  }
  return out;
}

#define CHILD_CHECK(condition, status)                         \
  do {                                                         \
    if (!(condition)) {                                        \
      std::fprintf(stderr, "child: failed: %s\n", #condition); \
      return status;                                           \
    }                                                          \
  } while (false)

TEST(TimerManagerFork, AForkedChildGetsAManagerOfItsOwnWhileTheParentsTimersKeepFiring) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's own threads and descriptors show in /proc/self";
  std::atomic<int> fired{0};
  Timer parentTimer("parent", 5 * kNanosecondsPerMillisecond, 1000 * kNanosecondsPerMillisecond, true,
                    [&] { ++fired; });
  parentTimer.start();
  ASSERT_TRUE(vhtest::eventually([&] { return fired >= 2; }));
  TimerManager* const parentManager = timerManager();
  const std::set<int> parentEpolls = descriptorsOf("anon_inode:[eventpoll]");

  const int status = vhtest::runInChild([&] {
    TimerManager* const own = timerManager();
    CHILD_CHECK(own != nullptr && own != parentManager, 1);
    CHILD_CHECK(timerManager() == own, 2);
    // Its own epoll instance; the copies of the parent's descriptors are closed.
    const std::set<int> epolls = descriptorsOf("anon_inode:[eventpoll]");
    CHILD_CHECK(epolls.size() == 1 && !parentEpolls.contains(*epolls.begin()), 3);
#ifndef __SANITIZE_THREAD__  // it cannot start threads in a child of a threaded process
    std::atomic<int> childFired{0};
    std::atomic<pid_t> firedOn{0};
    Timer childTimer("child", 5 * kNanosecondsPerMillisecond, 1000 * kNanosecondsPerMillisecond, false, [&] {
      firedOn = gettid();
      ++childFired;
    });
    childTimer.start();
    CHILD_CHECK(vhtest::eventually([&] { return childFired == 1; }), 4);
    const auto threads = vhtest::threadNames();
    CHILD_CHECK(threads.contains(firedOn) && threads.at(firedOn) == "timers:exec", 5);
    childTimer.stop();
#endif
    return 0;
  });
  EXPECT_EQ(status, 0);

  const int seen = fired;
  EXPECT_TRUE(vhtest::eventually([&] { return fired >= seen + 3; }));
  EXPECT_EQ(timerManager(), parentManager);
  parentTimer.stop();
}

// A forked child shares the timer's descriptor, and with it the arming: stopping or
// destroying its copy of the timer must leave the parent's timer running.
TEST(TimerManagerFork, AChildThatStopsOrDestroysItsCopyLeavesTheParentsTimerArmed) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's own threads and descriptors show in /proc/self";
  std::atomic<int> fired{0};
  std::optional<Timer> parentTimer(std::in_place, "parent", 5 * kNanosecondsPerMillisecond,
                                   1000 * kNanosecondsPerMillisecond, true, [&] { ++fired; });
  parentTimer->start();
  ASSERT_TRUE(vhtest::eventually([&] { return fired >= 1; }));
  const int fd = parentTimer->fds()[0].first;
  const auto armed = [fd] {
    itimerspec now{};
    return timerfd_gettime(fd, &now) == 0 && now.it_interval.tv_nsec == 5 * kNanosecondsPerMillisecond;
  };
  for (const bool destroy : {false, true}) {
    const int status = vhtest::runInChild([&] {
      if (destroy) {
        parentTimer.reset();
      } else {
        parentTimer->stop();
      }
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(armed()) << (destroy ? "destroyed" : "stopped") << " in the child";
    const int seen = fired;
    EXPECT_TRUE(vhtest::eventually([&] { return fired >= seen + 2; }));
  }
  parentTimer->stop();
  EXPECT_FALSE(armed());
}

}  // namespace
