#include "agent/process/shell_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/host/shell_quote.h"
#include "testing/emulation.h"
#include "testing/fake_programs.h"
#include "testing/process_state.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

struct CommandCase {
  const char* name;
  const char* command;
  int status;
  std::string output;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class RunShellCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RunShellCommand, ReturnsTheStatusAndTheWholeOutput) {
  const CommandCase& c = GetParam();
  std::string output;
  EXPECT_EQ(runShellCommand(c.command, output), c.status);
  EXPECT_EQ(output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunShellCommand,
    ::testing::Values(CommandCase{"exit_status", "exit 3", 3, ""},
                      CommandCase{"line_break_kept", "printf 'a\\nb'", 0, "a\nb"},
                      CommandCase{"killed_by_signal", "echo before; kill -9 $$", -1, "before\n"},
                      CommandCase{"long_line", "printf '%05000d\\nnext\\n' 7", 0, std::string(4999, '0') + "7\nnext\n"},
                      CommandCase{"zero_byte_cuts_its_piece", "printf 'ab\\000cd\\nef\\n'", 0, "abef\n"},
                      // A line of 1000 + 1 + 100 + 10 bytes: its first 1023-byte piece
                      // ends 22 bytes past the zero byte, which cuts them off.
                      CommandCase{"zero_byte_in_a_long_line", "printf '%01000d\\000%0100d%010d\\n' 0 1 2", 0,
                                  std::string(1077, '0') + "1" + std::string(9, '0') + "2\n"},
                      CommandCase{"standard_input_is_empty", "cat; echo done", 0, "done\n"},
                      CommandCase{"standard_error_discarded", "echo err >&2; echo out", 0, "out\n"},
                      CommandCase{"missing_command", "vh-no-such-command", 127, ""},
                      CommandCase{"background_output_waited_for", "(sleep 0.2; echo late) & echo early", 0,
                                  "early\nlate\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a time limit the same table holds for commands that end in time (the shell
// then leads a group of its own, which changes nothing it can see).
TEST_P(RunShellCommand, ATimeLimitChangesNothingForCommandsThatEndInTime) {
  const CommandCase& c = GetParam();
  std::string output;
  EXPECT_EQ(runShellCommand(c.command, output, std::chrono::seconds(20)), c.status);
  EXPECT_EQ(output, c.output);
}

// Whatever keeps the call waiting past the limit is killed with the shell's whole
// group, and the run counts as failed.
TEST(RunShellCommandTimeLimit, KillsTheGroupOfACommandPastItAndFails) {
  struct Case {
    const char* name;
    const char* command;
    std::string output;
    bool printsTheBackgroundPid = false;  // which process must then go with the group
  } cases[] = {
      {"never_ends", "sleep 30", ""},
      {"prints_then_hangs", "echo early; sleep 30", "early\n"},
      {"background_holds_the_output", "sleep 30 & echo $!", "", true},
      {"closes_its_output_then_lingers", "exec >&-; sleep 30", ""},
  };
  for (const Case& c : cases) {
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runShellCommand(c.command, output, std::chrono::milliseconds(300)), -1) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    if (c.printsTheBackgroundPid) {
      // The background sleep went with the group: soon gone, or a zombie left to its
      // new parent.
      const std::string stat = "/proc/" + output.substr(0, output.size() - 1) + "/stat";
      std::string state = "?";
      for (int i = 0; i < 200 && !state.empty() && state != "Z"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 0 : 10));
        state.clear();
        if (std::ifstream in(stat); in) {
          std::string pid, name;
          in >> pid >> name >> state;
        }
      }
      EXPECT_TRUE(state.empty() || state == "Z") << c.name << ": " << state;
    } else {
      EXPECT_EQ(output, c.output) << c.name;
    }
  }
  EXPECT_FALSE(commandSucceeds("sleep 30", std::chrono::milliseconds(300)));
  EXPECT_TRUE(commandSucceeds("true", std::chrono::seconds(20)));
}

TEST(RunShellCommandOutput, IsAppendedNotReplaced) {
  std::string output = "kept:";
  EXPECT_EQ(runShellCommand("echo new", output), 0);
  EXPECT_EQ(output, "kept:new\n");
}

TEST(RunShellCommandFailure, MissingShellGivesMinusOneAndEnoent) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's posix_spawn cannot report a failed exec";
  std::string output;
  errno = 0;
  EXPECT_EQ(runShellCommand("true", output, "/nonexistent/sh"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(output, "");
}

TEST(RunShellCommandEnvironment, PreloadIsRemovedAndEverythingElsePasses) {
  vhtest::ScopedEnv preload("LD_PRELOAD", "/lib/vh-no-such-preload.so");
  vhtest::ScopedEnv extra("LD_PRELOAD_EXTRA", "1");
  vhtest::ScopedEnv other("VH_OTHER", "a b");
  std::string output;
  EXPECT_EQ(runShellCommand("echo \"${LD_PRELOAD-unset}|${LD_PRELOAD_EXTRA-unset}|${VH_OTHER-unset}\"", output), 0);
  EXPECT_EQ(output, "unset|1|a b\n");
}

// The descriptors this process would hand to any child: 0 to 2 and whatever it
// inherited itself without close-on-exec.
std::set<std::string> inheritableDescriptors() {
  std::set<std::string> fds = {"0", "1", "2"};
  DIR* dir = opendir("/proc/self/fd");
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd == own) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) fds.insert(name);
  }
  closedir(dir);
  return fds;
}

// Waits up to 10 s for a line on the FIFO, whose writer is a child; false on timeout.
bool lineFromFifo(const std::filesystem::path& fifo) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool got = false;
  for (int waited = 0; waited < 1000 && !got; ++waited) {
    char c;
    got = read(fd, &c, 1) == 1;
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return got;
}

TEST(RunShellCommandConcurrency, ChildrenInheritNoPipeOfAnotherCommand) {
  const std::set<std::string> expected = inheritableDescriptors();
  vhtest::TempDir tmp;
  const auto started = tmp / "started", proceed = tmp / "proceed";
  ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(proceed.c_str(), 0600), 0);
  // The first command says it runs, so its output pipe is open in this process, and
  // then waits until the second command has listed what it inherited.
  auto first = std::async(std::launch::async, [&] {
    std::string out;
    const std::string command = "echo > '" + started.string() + "'; read go < '" + proceed.string() + "'; echo first";
    return runShellCommand(command.c_str(), out) == 0 && out == "first\n";
  });
  ASSERT_TRUE(lineFromFifo(started)) << "the first command did not start";
  std::string listing;
  EXPECT_EQ(runShellCommand("ls /proc/$$/fd", listing), 0);
  std::set<std::string> seen;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) seen.insert(line);
  EXPECT_EQ(seen, expected);
  const int go = open(proceed.c_str(), O_WRONLY | O_CLOEXEC);  // the first command waits to read it
  ASSERT_GE(go, 0);
  ASSERT_EQ(write(go, "\n", 1), 1);
  close(go);
  EXPECT_TRUE(first.get());
}

TEST(RunShellCommandConcurrency, QuickCommandsAreNotHeldUpByLongOnesStartedMeanwhile) {
  vhtest::TempDir tmp;
  const std::string release = (tmp / "release").string();
  std::atomic<bool> stop = false;
  std::atomic<int> quickDone = 0;
  std::thread quick([&] {
    while (!stop) {
      std::string out;
      runShellCommand("echo quick", out);
      ++quickDone;
    }
  });
  // Long-running children, each waiting for the release, started while the quick
  // commands' pipes come and go; one that inherited a quick command's write end would
  // hold that command until the release, and no quick command would end meanwhile.
  const std::string waitForRelease = "while [ ! -e " + agent::shellQuote(release) + " ]; do sleep 0.05; done";
  std::vector<std::future<int>> longOnes;
  for (int i = 0; i < 10; ++i) {
    longOnes.push_back(std::async(std::launch::async, [&] {
      std::string out;
      return runShellCommand(waitForRelease.c_str(), out);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int afterStarts = quickDone;
  const bool goneOn = vhtest::eventually([&] { return quickDone >= afterStarts + 20; }, std::chrono::seconds(120));
  std::ofstream{release};
  for (auto& f : longOnes) EXPECT_EQ(f.get(), 0);
  stop = true;
  quick.join();
  EXPECT_TRUE(goneOn) << "quick commands were held up by the long ones: " << quickDone - afterStarts
                      << " ended while they ran";
}

TEST(CommandSucceeds, OnlyExitZeroCounts) {
  vhtest::TempDir tmp;
  vhtest::FakePrograms fakes(tmp / "bin");
  fakes.addRecorder("iptables");
  vhtest::ScopedEnv path("PATH", fakes.dir().string());
  struct Case {
    std::optional<std::string> status;
    const char* command;
    bool expected;
  } cases[] = {
      {std::nullopt, "iptables --version", true},
      {"1", "iptables --version", false},
      {std::nullopt, "vh-no-such-command --version", false},
  };
  for (const auto& c : cases) {
    vhtest::ScopedEnv status("FAKE_IPTABLES_STATUS", c.status);
    EXPECT_EQ(commandSucceeds(c.command), c.expected) << c.command << " status " << c.status.value_or("0");
  }
  EXPECT_EQ(fakes.arguments("iptables"), (std::vector<std::vector<std::string>>{{"--version"}, {"--version"}}));
}

}  // namespace
}  // namespace velmora::agent
