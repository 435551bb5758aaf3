#include "agent/host/full_sleep.h"

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "testing/emulation.h"

namespace velmora::agent {
namespace {

std::atomic<int> alarms{0};
void countAlarm(int) { ++alarms; }

TEST(SleepFully, GoesOnForTheRemainingTimeAfterASignal) {
  // The tests after this one in the same program start threads, and they run in one
  // process under emulation.
  if (vhtest::emulator() == "qemu-i386")
    GTEST_SKIP() << "after a caught signal, qemu-i386 breaks the next thread start of a process in which a "
                    "thread has ended (joining the new thread fails with EDEADLK)";
  struct sigaction action {
  }, previous{};
  action.sa_handler = countAlarm;  // no SA_RESTART: the signal cuts the sleep short
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 50'000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const auto start = std::chrono::steady_clock::now();
  sleepFully(std::chrono::milliseconds(300));
  const auto slept = std::chrono::steady_clock::now() - start;
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(alarms.load(), 1);
  EXPECT_GE(slept, std::chrono::milliseconds(300));
  EXPECT_LT(slept, std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace velmora::agent
