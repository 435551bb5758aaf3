#include "configure/diagnostics/forensic/forensic_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "agent/host/shell_quote.h"
#include "testing/child_process.h"
#include "testing/emulation.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using agent::shellQuote;
using vhtest::LogCapture;
using vhtest::readFile;
using vhtest::TempDir;

TEST(RunCommand, ReturnsTheExitCodeAndAppendsBothStreams) {
  TempDir tmp;
  // A name a shell would split, glob or expand unless it is quoted.
  const std::string out = (tmp / "it's $HOME *.txt").string();
  struct Case {
    std::string command;
    std::string output;
    int expected;
  } cases[] = {
      {"{ echo one; echo two >&2; }", out, 0},
      {"echo unredirected; echo four", out, 0},  // only the last command is redirected
      {"{ echo three; exit 3; }", out, 3},
      {"echo discarded; exit 4", "", 4},
      {"read line", out, 1},  // standard input is the null device
      {"kill -KILL $$", out, -1},
      {"test -z \"$LD_PRELOAD\" && echo no preload", out, 0},
  };
  vhtest::ScopedEnv preload("LD_PRELOAD", "");
  for (const Case& c : cases) EXPECT_EQ(runCommand(c.command, c.output), c.expected) << c.command;
  EXPECT_EQ(readFile(out), "one\ntwo\nfour\nthree\nno preload\n");
}

// A section file holds at most its budget: what a command gives past it is not written,
// the cut line ends the file and the command is cut off, so that one without end
// returns promptly. A file that holds part of the budget gets only the rest, a full
// one runs nothing; output within the budget is written as it came. A listing empties
// its file first and drops the error output.
TEST(RunCommand, KeepsEachSectionFileWithinItsBudget) {
  TempDir tmp;
  const std::string cut = "\n" + std::string(kSectionCutLine);
  const auto times = [](const std::string& text, size_t count) {
    std::string all;
    while (count-- > 0) all += text;
    return all;
  };
  const fs::path marker = tmp / "ran";
  struct Case {
    std::string name;
    std::string before;  // what the file holds before the run
    std::string command;
    bool listing;
    std::uint64_t budget;
    int expected;
    std::string after;
  } cases[] = {
      {"endless output", "", "yes", false, 1000, EFBIG, times("y\n", 500) + cut},
      {"endless output of a pipeline", "", "yes | tr y z", false, 1000, EFBIG, times("z\n", 500) + cut},
      {"both streams, in their order", "", "{ echo out; echo err >&2; yes; }", false, 10, EFBIG, "out\nerr\ny\n" + cut},
      {"a file that holds part of the budget", times("a", 600), "yes", false, 1000, EFBIG,
       times("a", 600) + times("y\n", 200) + cut},
      {"output of exactly the budget", "ab", "{ printf cde; exit 5; }", false, 5, 5, "abcde"},
      {"a full file", times("x", 10), "touch " + shellQuote(marker.string()), false, 10, EFBIG, times("x", 10)},
      {"a listing", "old\n", "{ echo listed; echo dropped >&2; }", true, 1000, 0, "listed\n"},
      {"a listing past its budget", "old\n", "yes", true, 5, EFBIG, "y\ny\ny" + cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.write("section", c.before);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(c.listing ? runListing(c.command, out.string(), c.budget) : runCommand(c.command, out.string(), c.budget),
              c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(readFile(out), c.after);
  }
  EXPECT_FALSE(fs::exists(marker)) << "a command ran into a full section";
}

TEST(RunCommand, GivesTheNotStartedStatusWithItsLineWhenNoPipeCanBeMade) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own to check the log line";
#endif
  TempDir tmp;
  const std::string out = (tmp / "out").string();
  const int status = vhtest::runInChild([&] {
    LogCapture log;
    // One free descriptor is left: a pipe needs two.
    const rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    ::close(taken.back());
    if (runCommand("true", out) != kActionFailed) return 3;
    return log.texts() == std::vector<std::string>{"FIELDKIT::: runCommand ERROR executing command: true >> " +
                                                   shellQuote(out) + " 2>&1"}
               ? 0
               : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST(CommandExists, FindsProgramsAndBuiltinsAndQuotesTheName) {
  TempDir tmp;
  const std::string pwned = (tmp / "pwned").string();
  struct Case {
    std::string tool;
    bool expected;
  } cases[] = {{"sh", true}, {"cd", true}, {"no-such-tool-here", false}, {"x; touch " + pwned, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    LogCapture log;
    EXPECT_EQ(commandExists(c.tool), c.expected);
    if (!c.expected) {
      EXPECT_EQ(log.entries(), (std::vector<LogCapture::Entry>{
                                   {3, "FIELDKIT::CasePack: commandExists: " + c.tool + " does not exist on host"}}));
    }
  }
  EXPECT_FALSE(fs::exists(pwned));
}

TEST(RunCommandWithSigchild, ReturnsExitCodesAndShowsSignalsAsFailures) {
  struct Case {
    std::string line;
    int expected;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    EXPECT_EQ(runCommandWithSigchild("/bin/sh", c.line), std::optional<int>(c.expected)) << c.line;
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_NE(log.texts()[0].find(" exited with " + std::to_string(c.expected) + " "), std::string::npos);
  }
}

TEST(RunCommandWithSigchild, LogsAShellThatCannotStart) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's posix_spawn cannot report a failed exec";
  LogCapture log;
  EXPECT_EQ(runCommandWithSigchild("/no/such/sh", "true"), std::nullopt);
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "FIELDKIT::CasePack: runCommandWithSigchild 200: No such file or directory for true"});
}

// The shell resets its own mask, so python stands in for it: it keeps the mask that
// the spawn set.
TEST(RunCommandWithSigchild, UnblocksOnlySigchildInTheChild) {
  const std::string python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
  TempDir tmp;
  const std::string out = (tmp / "status").string();
  const int status = vhtest::runInChild([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const std::string code =
        "open('" + out + "', 'w').write([l for l in open('/proc/self/status') if l.startswith('SigBlk')][0])";
    return runCommandWithSigchild(python, code) == std::optional<int>(0) ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  const std::string line = readFile(out);
  ASSERT_EQ(line.rfind("SigBlk:", 0), 0u) << line;
  const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_NE(mask & (1ull << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(mask & (1ull << (SIGCHLD - 1)), 0u);
}

}  // namespace
}  // namespace velmora::configure
