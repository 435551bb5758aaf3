#include "agent/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/emulation.h"
#include "testing/process_state.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A child that must start with a signal ignored is forked; any other is spawned.
// The tables run through both, the forked one ignoring SIGUSR2.
enum class Start { Spawned, Forked };

const char* startName(Start start) { return start == Start::Spawned ? "Spawned" : "Forked"; }
void PrintTo(Start start, std::ostream* out) { *out << startName(start); }

class Process : public ::testing::TestWithParam<Start> {
 protected:
  ProcessOptions options(ProcessOptions o) const {
    if (GetParam() == Start::Forked) o.ignoredSignals.push_back(SIGUSR2);
    return o;
  }
  ProcessOptions shell(const std::string& line) const {
    ProcessOptions o = ProcessOptions::shell(line);
    o.output = ChildStream::pipe();
    return options(o);
  }
  ProcessOptions program(std::vector<std::string> arguments) const {
    ProcessOptions o;
    o.program = arguments.front();
    o.arguments = std::move(arguments);
    o.output = ChildStream::pipe();
    return options(o);
  }
};

INSTANTIATE_TEST_SUITE_P(Starts, Process, ::testing::Values(Start::Spawned, Start::Forked),
                         [](const auto& info) { return std::string(startName(info.param)); });

// Whether the process is gone, or a zombie waiting for its new parent.
bool gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return !(in >> id >> name >> state) || state == "Z";
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> set;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) set.insert(line);
  return set;
}

TEST_P(Process, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    ProcessOptions options;
    int exitCode;
    int signal;
    std::string output;
  } cases[] = {
      {"exit_zero", shell("printf 'a\\nb'"), 0, 0, "a\nb"},
      {"exit_code", shell("echo before; exit 7"), 7, 0, "before\n"},
      {"exit_code_wraps", shell("exit 300"), 44, 0, ""},
      {"signal", shell("echo before; kill -TERM $$"), -1, SIGTERM, "before\n"},
      {"kill", shell("kill -KILL $$"), -1, SIGKILL, ""},
      {"argument_vector", program({"/bin/echo", "one two", "$HOME"}), 0, 0, "one two $HOME\n"},
      {"program_fails", program({"/bin/false"}), 1, 0, ""},
      {"shell_misses_the_command", shell("vh-no-such-command 2>/dev/null"), 127, 0, ""},
  };
  for (const Case& c : cases) {
    std::string output = "kept:";
    const ProcessResult result = runProcessToString(c.options, output);
    EXPECT_TRUE(result.started()) << c.name;
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(result.signal, c.signal) << c.name;
    EXPECT_EQ(result.status(), c.exitCode) << c.name;
    EXPECT_EQ(output, "kept:" + c.output) << c.name;
  }
}

TEST_P(Process, AProgramThatCannotBeExecutedIsAStartFailure) {
  if (vhtest::underEmulation() && GetParam() == Start::Spawned)
    GTEST_SKIP() << "qemu-user's posix_spawn cannot report a failed exec";
  vhtest::TempDir tmp;
  const std::string plain = tmp.write("plain", "#!/bin/sh\n", 0644).string();
  struct Case {
    std::string program;
    int error;
  } cases[] = {{"/nonexistent/vh-program", ENOENT}, {plain, EACCES}};
  for (const Case& c : cases) {
    std::string output;
    const ProcessResult result = runProcessToString(program({c.program}), output);
    EXPECT_FALSE(result.started()) << c.program;
    EXPECT_EQ(result.startError, c.error) << c.program;
    EXPECT_EQ(result.status(), -1) << c.program;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left unreaped: " << c.program;
  }
}

TEST_P(Process, OptionsThatCannotBeMetStartNothing) {
  if (vhtest::underEmulation() && GetParam() == Start::Spawned)
    GTEST_SKIP() << "qemu-user's posix_spawn cannot report what failed before the exec";
  ProcessOptions pipedInput = shell("true");
  pipedInput.input = ChildStream::pipe();
  ProcessOptions closedKept = shell("true");
  const int closed = 900;
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  closedKept.keptDescriptors = {closed};
  ProcessOptions closedSource = shell("true");
  closedSource.error = ChildStream::descriptor(closed);
  struct Case {
    const char* name;
    const ProcessOptions& options;
    int error;
  } cases[] = {
      {"piped_input", pipedInput, EINVAL}, {"closed_kept", closedKept, EBADF}, {"closed_source", closedSource, EBADF}};
  for (const Case& c : cases) {
    const ProcessResult result = runProcess(c.options);
    EXPECT_EQ(result.startError, c.error) << c.name;
  }
}

// A run under a time limit of a shell line that must have set itself up (traps, a
// grandchild) before the limit ends it. The line's $0 is a marker path: the line makes
// the marker once it is set up, and its grandchild, if it has one, stays until
// "$0.go" exists and then makes "$0.alive". The limit starts at one second and
// doubles until a run made its marker and printed its first line before it was ended,
// so that a slow machine's verdict is a fast one's.
struct LimitedRun {
  ProcessResult result;
  std::string output;
  std::chrono::milliseconds limit{0};
  Clock::duration took{};
  std::string marker;
};

// Stays until released, then says it was left alive.
constexpr const char* kStays = "until [ -e \"$0.go\" ]; do sleep 0.05; done; : > \"$0.alive\"";

template <typename Configure>
LimitedRun runSetUpUnderLimit(const fs::path& markers, ProcessOptions o, const Configure& configure) {
  LimitedRun run;
  for (int attempt = 0; attempt < 8; ++attempt) {
    run.marker = markers.string() + "." + std::to_string(attempt);
    run.limit = std::chrono::milliseconds(1000 << attempt);
    ProcessOptions tried = o;
    tried.arguments.push_back(run.marker);
    tried.timeLimit = run.limit;
    configure(tried);
    run.output.clear();
    const auto started = Clock::now();
    run.result = runProcessToString(tried, run.output);
    run.took = Clock::now() - started;
    std::ofstream{run.marker + ".go"}.flush();  // a grandchild left of a try goes
    if (std::ifstream(run.marker) && !run.output.empty()) return run;
  }
  ADD_FAILURE() << "the child never set itself up within " << run.limit.count() << " ms";
  return run;
}

// Past the limit the child is ended with everything in its group, grandchildren too.
TEST_P(Process, ATimeLimitEndsTheWholeGroup) {
  const std::string stays = kStays;
  struct Case {
    const char* name;
    std::string line;
    Ending ending;
    bool ownGroup;
    int exitCode;
    int signal;
    bool grandchildGone;
  } cases[] = {
      {"kill", "(" + stays + ") & echo $!; : > \"$0\"; wait", Ending::Kill, true, -1, SIGKILL, true},
      {"terminate", "(" + stays + ") & echo $!; : > \"$0\"; wait", Ending::TermThenKill, true, -1, SIGTERM, true},
      // The shell ends at SIGTERM; the grandchild, which ignores it, goes at SIGKILL.
      {"terminate_then_kill_what_stays",
       "trap 'exit 3' TERM; (trap '' TERM; : > \"$0\"; " + stays + ") & echo $!; wait", Ending::TermThenKill, true, 3,
       0, true},
      {"lone_child", "(" + stays + ") & echo $!; : > \"$0\"; wait", Ending::Kill, false, -1, SIGKILL, false},
      {"output_closed_then_lingers", "echo $$; exec >&-; : > \"$0\"; " + stays, Ending::Kill, true, -1, SIGKILL, true},
  };
  const vhtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LimitedRun run = runSetUpUnderLimit(dir / c.name, shell(c.line), [&](ProcessOptions& o) {
      o.ending = c.ending;
      o.ownGroup = c.ownGroup;
      o.gracePeriod = 60s;
    });
    EXPECT_LT(run.took, run.limit + 30s) << "the grace period was waited out";
    EXPECT_TRUE(run.result.timedOut);
    EXPECT_EQ(run.result.status(), -1);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(run.result.signal, c.signal);
    ASSERT_FALSE(run.output.empty());
    const pid_t grandchild = std::stoi(run.output);
    // Released once the run is over: a grandchild that was sent SIGKILL can never say
    // it is alive, and one left running always does.
    const fs::path alive = run.marker + ".alive";
    ASSERT_TRUE(vhtest::eventually([&] { return fs::exists(alive) || gone(grandchild); }, 120s));
    EXPECT_EQ(!fs::exists(alive), c.grandchildGone);
  }
}

// A child that ignores SIGTERM is killed once the grace period has passed: not
// before it, and not long after (it would otherwise run for five minutes).
TEST_P(Process, AChildThatIgnoresTerminationIsKilledAfterTheGracePeriod) {
  const vhtest::TempDir dir;
  for (const bool ownGroup : {false, true}) {
    SCOPED_TRACE(ownGroup ? "own group" : "the caller's group");
    const LimitedRun run =
        runSetUpUnderLimit(dir / (ownGroup ? "own" : "shared"),
                           shell("trap '' TERM; echo $$; : > \"$0\"; exec sleep 300"), [&](ProcessOptions& o) {
                             o.ending = Ending::TermThenKill;
                             o.gracePeriod = 700ms;
                             o.ownGroup = ownGroup;
                           });
    EXPECT_GE(run.took, run.limit + 700ms) << "killed before the grace period passed";
    EXPECT_LT(run.took, run.limit + 60s) << "the grace period was overrun";
    EXPECT_TRUE(run.result.timedOut);
    EXPECT_EQ(run.result.signal, SIGKILL);
    EXPECT_EQ(run.output, std::to_string(run.result.pid) + "\n");
  }
}

TEST_P(Process, ATimeLimitEndsAChildThatNeverStopsWriting) {
  ProcessOptions o = program({"/usr/bin/yes"});
  o.timeLimit = 300ms;
  std::string output;
  const ProcessResult result = runProcessToString(o, output, 1000);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(output.size(), 1000u);
  EXPECT_TRUE(result.outputTruncated);
}

TEST_P(Process, AChildThatEndsInTimeIsNotTouched) {
  ProcessOptions o = shell("echo done; exit 4");
  o.timeLimit = 20s;
  o.ownGroup = true;
  std::string output;
  const ProcessResult result = runProcessToString(o, output);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status(), 4);
  EXPECT_EQ(output, "done\n");
}

TEST_P(Process, StreamsGoWhereTheyAreSent) {
  vhtest::TempDir tmp;
  const auto file = tmp / "file";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string line = "echo out; echo err >&2; cat";
  struct Case {
    const char* name;
    ChildStream input, output, error;
    std::string piped1, piped2, file;
    int exitCode = 0;
  } cases[] = {
      {"each_piped", ChildStream::null(), ChildStream::pipe(), ChildStream::pipe(), "out\n", "err\n", ""},
      {"error_into_the_output_pipe", ChildStream::null(), ChildStream::pipe(), ChildStream::descriptor(1), "out\nerr\n",
       "", ""},
      {"error_to_a_descriptor", ChildStream::null(), ChildStream::pipe(), ChildStream::descriptor(fd), "out\n", "",
       "err\n"},
      {"output_to_null", ChildStream::null(), ChildStream::null(), ChildStream::pipe(), "", "err\n", ""},
      // cat on a descriptor open for writing only fails: standard input came from it.
      {"input_from_a_descriptor", ChildStream::descriptor(fd), ChildStream::pipe(), ChildStream::null(), "out\n", "",
       "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    ProcessOptions o = shell(line);
    o.input = c.input;
    o.output = c.output;
    o.error = c.error;
    std::string piped[3];
    const ProcessResult result = runProcess(o, [&](int stream, std::string_view data) { piped[stream].append(data); });
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(piped[1], c.piped1) << c.name;
    EXPECT_EQ(piped[2], c.piped2) << c.name;
    EXPECT_EQ(vhtest::readFile(file), c.file) << c.name;
  }
  ::close(fd);
}

// A bound keeps the first bytes and reads the rest away: the child still ends well
// rather than at a closed pipe.
TEST_P(Process, ABoundKeepsTheFirstBytesAndLetsTheChildFinish) {
  struct Case {
    size_t bound;
    size_t kept;
    bool truncated;
  } cases[] = {{SIZE_MAX, 1 << 20, false}, {1 << 20, 1 << 20, false}, {1000, 1000, true}, {0, 0, true}};
  for (const Case& c : cases) {
    std::string output = "x";
    const ProcessResult result = runProcessToString(shell("head -c 1048576 /dev/zero"), output, c.bound);
    EXPECT_EQ(result.exitCode, 0) << c.bound << ": the child was cut off";
    EXPECT_EQ(output.size(), 1 + c.kept) << c.bound;
    EXPECT_EQ(result.outputTruncated, c.truncated) << c.bound;
  }
}

// Only 0 to 2 and the kept descriptors reach the child, close-on-exec or not, under
// their own numbers, so that "/dev/fd/N" names them there.
TEST_P(Process, OnlyTheStandardAndTheKeptDescriptorsReachTheChild) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user's own descriptors reach the child";
  vhtest::TempDir tmp;
  const std::string content = tmp.write("content", "handed over\n").string();
  const int inheritable = ::open(content.c_str(), O_RDONLY);
  const int closeOnExec = ::open(content.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inheritable, 3);
  ASSERT_GE(closeOnExec, 3);
  const std::string a = std::to_string(inheritable), b = std::to_string(closeOnExec);
  struct Case {
    std::vector<int> kept;
    std::set<std::string> seen;
  } cases[] = {
      {{}, {"0", "1", "2"}},
      {{inheritable}, {"0", "1", "2", a}},
      {{closeOnExec, inheritable}, {"0", "1", "2", a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kept " << testing::PrintToString(c.kept));
    ProcessOptions o = shell("ls /proc/$$/fd");
    o.keptDescriptors = c.kept;
    std::string output;
    EXPECT_EQ(runProcessToString(o, output).exitCode, 0);
    EXPECT_EQ(lines(output), c.seen) << output;
  }
  // Left open, what this process holds without close-on-exec passes on, and a kept
  // one with close-on-exec too.
  std::set<std::string> passedOn = {"0", "1", "2", b};
  for (const auto& [fd, target] : vhtest::openDescriptors()) {
    if (::fcntl(fd, F_GETFD) == 0) passedOn.insert(std::to_string(fd));
  }
  {
    ProcessOptions o = shell("ls /proc/$$/fd");
    o.keptDescriptors = {closeOnExec};
    o.closeOtherDescriptors = false;
    std::string output;
    EXPECT_EQ(runProcessToString(o, output).exitCode, 0);
    EXPECT_EQ(lines(output), passedOn) << output;
  }
  ProcessOptions o = shell("cat /dev/fd/" + b);
  o.keptDescriptors = {closeOnExec};
  std::string output;
  EXPECT_EQ(runProcessToString(o, output).exitCode, 0);
  EXPECT_EQ(output, "handed over\n");
  ::close(inheritable);
  ::close(closeOnExec);
}

TEST_P(Process, TheEnvironmentIsPassedOnWithTheChangesAskedFor) {
  // Only entries that begin with the eleven characters "LD_PRELOAD=" are the preload:
  // not a lower-case name, a longer name, nor a value that holds the text.
  const std::vector<std::string> given = {"A=1",        "LD_PRELOAD=/lib/vh-none.so", "LD_PRELOAD_EXTRA=2",
                                          "PATH=/p",    "ld_preload=/lib/y.so",       "B=LD_PRELOAD=z",
                                          "LD_PRELOAD="};
  const std::set<std::string> kept = {"A=1", "LD_PRELOAD_EXTRA=2", "ld_preload=/lib/y.so", "B=LD_PRELOAD=z"};
  const auto with = [&](std::set<std::string> more) {
    more.insert(kept.begin(), kept.end());
    return more;
  };
  struct Case {
    const char* name;
    std::vector<std::string> given;
    bool dropPreload;
    bool replacePath;
    std::optional<std::string> path;
    std::set<std::string> seen;
  } cases[] = {
      {"unchanged", given, false, false, "/q", with({"LD_PRELOAD=/lib/vh-none.so", "LD_PRELOAD=", "PATH=/p"})},
      {"preload_dropped", given, true, false, std::nullopt, with({"PATH=/p"})},
      {"path_replaced", given, true, true, "/q:/r", with({"PATH=/q:/r"})},
      {"path_left_out", given, false, true, std::nullopt, with({"LD_PRELOAD=/lib/vh-none.so", "LD_PRELOAD="})},
      {"empty_stays_empty", {}, true, false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ProcessOptions o = program({"/usr/bin/env"});
    o.error = ChildStream::null();  // the loader's complaint about the missing preload
    o.environment = c.given;
    o.dropPreload = c.dropPreload;
    o.replacePath = c.replacePath;
    o.path = c.path;
    std::string output;
    EXPECT_EQ(runProcessToString(o, output).exitCode, 0) << c.name;
    EXPECT_EQ(lines(output), c.seen) << c.name;
  }
  const vhtest::ScopedEnv own("VH_PROCESS_TEST", "own value");
  std::string output;
  EXPECT_EQ(runProcessToString(program({"/usr/bin/env"}), output).exitCode, 0);
  EXPECT_EQ(lines(output).count("VH_PROCESS_TEST=own value"), 1u) << "without one the process's own is passed on";
}

// The "SigIgn:" and "SigBlk:" lines of the child's /proc/self/status, without the
// C library's two reserved signals (32 and 33), which its posix_spawn leaves ignored.
std::set<std::string> childSignals(ProcessOptions o) {
  std::string output;
  EXPECT_EQ(runProcessToString(o, output).exitCode, 0);
  std::set<std::string> seen;
  for (const std::string& line : lines(output)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return {line};
    const unsigned long long bits = std::stoull(line.substr(tab + 1), nullptr, 16) & ~(3ULL << 31);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    seen.insert(line.substr(0, tab + 1) + text);
  }
  return seen;
}

std::string signalBits(std::initializer_list<int> signals) {
  unsigned long long bits = 0;
  for (const int s : signals) bits |= 1ULL << (s - 1);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

// However this process treats its signals, a child starts with the defaults and an
// empty mask, but for what the options ask.
TEST_P(Process, TheChildStartsWithDefaultSignalsAndTheMaskAskedFor) {
  if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user handles the child's signals itself";
  struct sigaction ignore {
  }, oldPipe{}, oldInt{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &oldInt), 0);
  sigset_t blocked, before, after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);

  const std::string lookAt = "/proc/self/status";
  ProcessOptions defaults = program({"/bin/grep", "-E", "^Sig(Ign|Blk)", lookAt});
  ProcessOptions asked = defaults;
  asked.ignoredSignals.push_back(SIGHUP);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  asked.signalMask = mask;
  const bool forked = GetParam() == Start::Forked;
  struct Case {
    const char* name;
    const ProcessOptions& options;
    std::string ignored, blocked;
  } cases[] = {
      {"defaults", defaults, forked ? signalBits({SIGUSR2}) : signalBits({}), signalBits({})},
      {"asked", asked, forked ? signalBits({SIGUSR2, SIGHUP}) : signalBits({SIGHUP}), signalBits({SIGTERM})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(childSignals(c.options), (std::set<std::string>{"SigBlk:\t" + c.blocked, "SigIgn:\t" + c.ignored}))
        << c.name;
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1) << "this process's mask was not left as it was";
  EXPECT_EQ(sigismember(&after, SIGHUP), 0) << "this process's mask was not left as it was";
}

// A child that ignores a signal does not cost this process one of that signal it
// holds pending.
TEST(ProcessSignals, AnIgnoredSignalPendingHereStaysPending) {
  sigset_t hangUp, before;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &hangUp, &before), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  ProcessOptions o = ProcessOptions::shell("kill -HUP $$; exit 0");
  o.ignoredSignals = {SIGHUP};
  EXPECT_EQ(runProcess(o).status(), 0) << "the child did not ignore the hang-up";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGHUP), 1);
  const timespec none{};
  sigtimedwait(&hangUp, nullptr, &none);  // takes it, so that it ends nothing
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_P(Process, AThrowingSinkLeavesNoChildBehind) {
  EXPECT_THROW(runProcess(shell("echo one; sleep 0.2; echo two"),
                          [](int, std::string_view) { throw std::runtime_error("full"); }),
               std::runtime_error);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_P(Process, AStartedChildIsReadAndReapedByTheCaller) {
  StartedProcess child = startProcess(shell("echo ready; exit 5"));
  ASSERT_EQ(child.startError, 0);
  ASSERT_TRUE(child.output);
  EXPECT_FALSE(child.error);
  char buffer[16];
  const ssize_t got = ::read(child.output.get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "ready\n");
  const ProcessResult result = waitProcess(child.pid);
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.pid, child.pid);
  const ProcessResult again = waitProcess(child.pid);
  EXPECT_EQ(again.waitError, ECHILD);
  EXPECT_FALSE(again.exited());
}

}  // namespace
}  // namespace velmora::agent
