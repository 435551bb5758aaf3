#include "configure/files/popen_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "agent/host/shell_quote.h"
#include "testing/child_process.h"
#include "testing/process_state.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

// Runs the body in a child whose standard output and error go to files.
struct Captured {
  int status;
  std::string out, err;
};
Captured capture(const vhtest::TempDir& tmp, const std::function<void()>& body) {
  const fs::path out = tmp / "captured.out", err = tmp / "captured.err";
  const int status = vhtest::runInChild([&] {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) return 99;
    body();
    return 0;
  });
  return {status, vhtest::readFile(out), vhtest::readFile(err)};
}

TEST(RunPopenCommand, AFileTargetGetsOutputAndErrorsAppended) {
  vhtest::TempDir tmp;
  // The target goes into the command line: blanks, quotes and $ stay part of the name.
  const fs::path target = tmp.write("it's a $HOME `log`.txt", "before\n");
  runPopenCommand("echo out; echo err >&2; no-such-program-vh", target.string(), std::cerr);
  runPopenCommand("echo again", target.string(), std::cerr);
  const std::string text = vhtest::readFile(target);
  EXPECT_TRUE(text.starts_with("before\nout\nerr\n")) << text;
  EXPECT_NE(text.find("no-such-program-vh"), std::string::npos) << "the shell's error is kept";
  EXPECT_TRUE(text.ends_with("again\n")) << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(RunPopenCommand, StdoutTargetCopiesTheWholeOutput) {
  vhtest::TempDir tmp;
  const std::string longLine(5000, 'x');
  const Captured c = capture(tmp, [&] {
    std::printf("first ");  // buffered before the command: stays first
    runPopenCommand("printf 'a\\0b\\n'; printf '%s\\n' " + longLine + "; echo err >&2", kPopenToStdout, std::cerr);
    std::printf("last\n");
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, std::string("first a\0b\n", 10) + longLine + "\nlast\n");
  EXPECT_EQ(c.err, "err\n");
}

TEST(RunPopenCommand, AnEmptyTargetDiscardsOutputButLetsTheCommandFinish) {
  vhtest::TempDir tmp;
  const fs::path marker = tmp / "finished";
  // More than a pipe holds: a caller that closed the pipe unread would end it with SIGPIPE.
  const Captured c = capture(tmp, [&] {
    runPopenCommand(
        "i=0; while [ $i -lt 4000 ]; do echo 0123456789012345678901234567890123456789; i=$((i+1)); done; "
        "echo done > " +
            agent::shellQuote(marker.string()),
        "", std::cerr);
  });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(vhtest::readFile(marker), "done\n");
}

// A descriptor the tool holds without close-on-exec (a store, a lock, a log) is not
// the command's to read or keep open: it gets its standard three only.
TEST(RunPopenCommand, TheCommandGetsOnlyTheStandardDescriptors) {
  vhtest::TempDir tmp;
  const fs::path held = tmp.write("held", "secret\n");
  const Captured c = capture(tmp, [&] {
    const int fd = ::open(held.c_str(), O_RDONLY);  // inheritable
    if (fd < 0) return;
    std::printf("held %d\n", fd);
    runPopenCommand("ls /proc/$$/fd", kPopenToStdout, std::cerr);
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(c.out.starts_with("held ")) << c.out;
  EXPECT_EQ(c.out.substr(c.out.find('\n') + 1), "0\n1\n2\n");
}

// A section file past its budget ends with the cut line once, however many commands
// are run into it: the command that passes the budget is cut off there, and the ones
// after it run nothing.
TEST(RunPopenCommand, ASectionPastItsBudgetEndsWithOneCutLine) {
  const auto times = [](const std::string& text, size_t count) {
    std::string all;
    while (count-- > 0) all += text;
    return all;
  };
  const std::string cut = "\n" + std::string(kSectionCutLine);
  struct Case {
    const char* name;
    std::string before;  // what the file holds before the commands
    std::vector<std::string> commands;
    std::string after;
  } cases[] = {
      {"endless output", "", {"yes"}, times("y\n", 500) + cut},
      {"a second command after the cut", "", {"yes", "yes"}, times("y\n", 500) + cut},
      {"a file that holds part of the budget", times("a", 600), {"yes", "echo more"},
       times("a", 600) + times("y\n", 200) + cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    const fs::path target = tmp.write("section.txt", c.before);
    for (const std::string& command : c.commands) runPopenCommand(command, target.string(), std::cerr, 1000);
    const std::string text = vhtest::readFile(target);
    EXPECT_EQ(text, c.after);
    size_t cuts = 0;
    for (size_t at = text.find(kSectionCutLine); at != std::string::npos; at = text.find(kSectionCutLine, at + 1))
      ++cuts;
    EXPECT_EQ(cuts, 1u);
  }
}

TEST(RunPopenCommand, ACommandThatCannotStartIsReported) {
  vhtest::TempDir tmp;
  const fs::path target = tmp / "never";
  const Captured c = capture(tmp, [&] {
    runPopenCommand("true", "", std::cerr);  // once with descriptors: the sanitizers' own checks need some
    const rlimit none{3, 3};                 // no descriptor left for the pipe
    ::setrlimit(RLIMIT_NOFILE, &none);
    runPopenCommand("echo hi", target.string(), std::cerr);
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "ERROR executing command: { echo hi\n} >> " + agent::shellQuote(target.string()) + " 2>&1\n");
  EXPECT_FALSE(fs::exists(target));
}

TEST(TimeCutLine, NamesTheCommandAndTheLimitInSeconds) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* line;
  } cases[] = {{std::chrono::minutes(5), "df -a: cut after 300 s\n"},
               {std::chrono::milliseconds(1500), "df -a: cut after 1.5 s\n"},
               {std::chrono::milliseconds(250), "df -a: cut after 0.25 s\n"},
               {std::chrono::milliseconds(7), "df -a: cut after 0.007 s\n"}};
  for (const Case& c : cases) EXPECT_EQ(timeCutLine("df -a", c.limit), c.line) << c.limit.count() << " ms";
}

// A command that never ends (also one whose background child blocks with it) and one
// that would wait for its standard input: each is ended with its process group at the
// limit, and its section ends with the cut line on a line of its own.
TEST(RunPopenCommand, ACommandPastItsTimeLimitIsCutWithItsGroupAndSaysSo) {
  vhtest::TempDir tmp;
  const fs::path fifo = tmp / "nobody writes";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string blocks = "read -r line < " + agent::shellQuote(fifo.string());
  const fs::path pidFile = tmp / "background.pid";
  const std::string background =
      "sh -c " + agent::shellQuote("echo $$ > " + agent::shellQuote(pidFile.string()) + "; " + blocks) + " & wait";
  // Far above what the shell needs for its first words; each row waits for it once.
  constexpr std::chrono::seconds kLimit{2};
  struct Case {
    const char* name;
    std::string command;
    bool budget;
    const char* content;
  } cases[] = {
      {"open line, section", "printf partial; " + blocks, true, "partial\nstuck: cut after 2 s\n"},
      {"background child", "echo whole; " + background, true, "whole\nstuck: cut after 2 s\n"},
      {"file target", "echo whole; " + blocks, false, "whole\nstuck: cut after 2 s\n"},
      {"standard input", "read -r line; echo \"read: $line\"; " + blocks, true, "read: \nstuck: cut after 2 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = tmp / c.name;
    const int status = vhtest::runInChild(
        [&] {
          vhtest::holdStandardInput("from the terminal\n");
          if (c.budget)
            runPopenCommand(c.command, target.string(), std::cerr, kSectionByteBudget, kLimit, "stuck");
          else
            runPopenCommand(c.command, target.string(), std::cerr, kLimit);
          return 0;
        },
        120);
    ASSERT_EQ(status, 0) << "-1: the command was not cut";
    std::string expected = c.content;
    if (!c.budget) expected.replace(expected.find("stuck"), 5, c.command);
    EXPECT_EQ(vhtest::readFile(target), expected);
  }
  // The background child went with the group: gone, or a zombie until it is reaped.
  const std::string pid = vhtest::readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  const fs::path stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  EXPECT_TRUE(vhtest::eventually(
      [&] {
        std::ifstream in(stat);
        std::string text;
        std::getline(in, text);
        return text.empty() || text.find(") Z ") != std::string::npos;
      },
      std::chrono::seconds(30)));
}
}  // namespace
}  // namespace velmora::configure
