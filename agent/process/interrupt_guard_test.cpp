#include "agent/process/interrupt_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/fs/unique_fd.h"
#include "agent/process/process.h"
#include "testing/emulation.h"
#include "testing/process_state.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
using namespace std::chrono_literals;

std::string pidIn(const std::string& path) {
  std::ifstream in(path);
  std::string pid;
  in >> pid;
  return pid;
}

bool childGone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return !(in >> id >> name >> state) || state == "Z";
}

// A pipe whose write end the case fills (and closes, or keeps open).
struct Input {
  UniqueFd read, write;
  Input() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read.reset(ends[0]);
    write.reset(ends[1]);
  }
};

TEST(ReadLineUnlessInterrupted, TakesOneLineAndNothingPastIt) {
  const struct {
    const char* name;
    std::string input;
    bool answered;
    std::string line;
    std::string left;  // what a second read finds
  } cases[] = {
      {"a line", "no\nyes\n", true, "no", "yes"},
      {"an empty line", "\nrest\n", true, "", "rest"},
      {"a last line without its end", "y", true, "y", ""},
      {"end of input at once", "", false, "", ""},
      {"a long line, kept in part", std::string(10, 'a') + "\nb\n", true, "aaaa", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input input;
    ASSERT_EQ(::write(input.write.get(), c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    input.write.reset();
    std::string line = "stale";
    EXPECT_EQ(readLineUnlessInterrupted(input.read.get(), line, 4), c.answered) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
    std::string next;
    readLineUnlessInterrupted(input.read.get(), next);
    EXPECT_EQ(next, c.left) << c.name;
  }
}

// One process-wide record: the cases of an interrupt run in this one test, in order.
// One process may run many guarded runs (a test program does): a run begins without
// the interrupt an earlier one recorded, and a wait for input is not woken by it.
// Sets a signal's disposition for a scope, whatever the test program was started with.
class ScopedDisposition {
 public:
  ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &before_);
  }
  ~ScopedDisposition() { ::sigaction(signal_, &before_, nullptr); }

 private:
  int signal_;
  struct sigaction before_ {};
};

void (*dispositionOf(int signal))(int) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// A signal ignored when the run starts (SIGHUP under nohup) stays ignored through the
// guard and after it; the others are recorded.
TEST(InterruptGuard, LeavesASignalThatWasIgnoredIgnored) {
  const ScopedDisposition hangUp(SIGHUP, SIG_IGN), interrupt(SIGINT, SIG_DFL);
  {
    const InterruptGuard guard;
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_FALSE(interrupted());
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(interruptSignal(), SIGINT);
  }
  EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
  EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
}

TEST(InterruptGuard, ANewRunBeginsWithoutAnEarlierRunsInterrupt) {
  const ScopedDisposition hangUp(SIGHUP, SIG_DFL);
  {
    const InterruptGuard first;
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(interrupted());
  }
  const InterruptGuard second;
  EXPECT_FALSE(interrupted());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd reading(ends[0]), writing(ends[1]);
  ASSERT_EQ(::write(writing.get(), "line\n", 5), 5);
  std::string line;
  EXPECT_TRUE(readLineUnlessInterrupted(reading.get(), line));
  EXPECT_EQ(line, "line");
}

TEST(InterruptGuard, RecordsTheFirstSignalEndsCuttableChildrenAndEndsAWaitForInput) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user handles the child's signals itself";
  const ScopedDisposition interrupt(SIGINT, SIG_DFL), terminate(SIGTERM, SIG_DFL);
  const InterruptGuard guard;
  EXPECT_TRUE(interruptGuardActive());
  EXPECT_FALSE(interrupted());

  // A wait for input that the interrupt ends, though the writer stays.
  Input input;
  std::string line;
  bool answered = true;
  std::thread reader([&] { answered = readLineUnlessInterrupted(input.read.get(), line); });
  // A child that may be cut and one that may not, each with a grandchild.
  const vhtest::TempDir dir;
  const std::string cutPid = (dir / "cut").string(), keptPid = (dir / "kept").string();
  const std::string release = (dir / "release").string();
  ProcessOptions cut = ProcessOptions::shell("sleep 30 & echo $! > " + cutPid + "; wait");
  // The kept one runs until the test releases it, well after the interrupt.
  ProcessOptions kept = ProcessOptions::shell("(until [ -e " + release + " ]; do sleep 0.05; done) & echo $! > " +
                                              keptPid + "; wait");
  kept.endsOnInterrupt = false;
  ProcessResult cutResult, keptResult;
  std::atomic<bool> keptEnded{false};
  std::thread cutRun([&] { cutResult = runProcess(cut); });
  std::thread keptRun([&] {
    keptResult = runProcess(kept);
    keptEnded = true;
  });
  const auto written = [](const std::string& path) { return [path] { return !pidIn(path).empty(); }; };
  ASSERT_TRUE(vhtest::eventually(written(cutPid)) && vhtest::eventually(written(keptPid)));

  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  reader.join();
  cutRun.join();
  const pid_t grandchild = std::stoi(pidIn(cutPid));
  EXPECT_TRUE(vhtest::eventually([&] { return childGone(grandchild); }, 60s)) << "the group was not ended";

  // After the interrupt a child it would end is not started at all (not even its first
  // step runs), while one that may not be cut still runs.
  const std::string lateMark = (dir / "late").string(), keptLateMark = (dir / "kept late").string();
  ProcessOptions lateOptions = ProcessOptions::shell(": > '" + lateMark + "'; sleep 600");
  lateOptions.timeLimit = 120s;
  const ProcessResult late = runProcess(lateOptions);
  EXPECT_EQ(late.startError, EINTR);
  EXPECT_FALSE(late.timedOut) << "the child started after the interrupt ran on";
  EXPECT_FALSE(std::filesystem::exists(lateMark)) << "the child started after the interrupt ran";
  ProcessOptions keptLate = ProcessOptions::shell(": > '" + keptLateMark + "'");
  keptLate.endsOnInterrupt = false;
  EXPECT_EQ(runProcess(keptLate).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(keptLateMark));

  // The kept child is released only now, after everything the interrupt made the guard
  // end: a kill sent to it at any point before would have ended it by SIGKILL.
  EXPECT_FALSE(keptEnded) << "the child that may not be cut was ended";
  std::ofstream{release}.flush();
  keptRun.join();
  EXPECT_EQ(interruptSignal(), SIGTERM);  // the first one
  EXPECT_FALSE(answered);
  EXPECT_EQ(cutResult.signal, SIGKILL);
  EXPECT_EQ(keptResult.signal, 0) << "the child that may not be cut was ended";
  EXPECT_EQ(keptResult.exitCode, 0);  // waited for, to its end
  EXPECT_THROW(throwIfInterrupted(), Interrupted);
  EXPECT_EQ(interruptStatus(SIGTERM), 143);
}

}  // namespace
}  // namespace velmora::agent
