#include "configure/diagnostics/forensic/vpn_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/fs/unique_fd.h"
#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using vhtest::TempDir;

// What the shell's pipeline gives for the same folder (grep's messages dropped).
std::string pipelineLines(const fs::path& folder) {
  std::string out;
  agent::runShellCommand(
      ("cd " + agent::shellQuote(folder.string()) + " && cat syslog* 2>/dev/null | grep -i vpn").c_str(), out);
  return out;
}

VpnLines linesOf(const fs::path& folder, std::string& text, std::uint64_t readBudget = kVpnReadBudget,
                 std::uint64_t budget = kSectionBudget) {
  const agent::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::ostringstream out;
  const VpnLines lines = writeVpnLines(fd.get(), out, readBudget, budget);
  text = out.str();
  return lines;
}

// Each folder of logs gives what cat | grep -i vpn gives for it: lines in any case,
// in the names' order, a line run on from one file into the next, a last line without
// its line feed, nothing from the first zero byte on, and no other file's lines.
TEST(VpnLines, AsTheShellPipelineGivesThem) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
    bool matched;
  } cases[] = {
      {"lines in any case, names in order",
       {{"syslog.1", "b VPN up\nnothing\n"}, {"syslog", "a vpn\nx\n"}, {"messages", "vpn elsewhere\n"}},
       "a vpn\nb VPN up\n",
       true},
      {"a line across two files, a last one without its end",
       {{"syslog", "start of v"}, {"syslog.1", "pn line\nlast Vpn"}},
       "start of vpn line\nlast Vpn\n",
       true},
      {"near misses", {{"syslog", "v p n\nvvpp\nvpvn\nv\npn\n"}}, "", false},
      {"a v before the match", {{"syslog", "vvpn\nxvVpN\n"}}, "vvpn\nxvVpN\n", true},
      {"binary from its zero byte on",
       {{"syslog", std::string("one vpn\nbad\0 vpn\nlater vpn\n", 26)}},
       "one vpn\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const auto& [name, content] : c.files) tmp.write(name, content);
    std::string text;
    const VpnLines lines = linesOf(tmp.path(), text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(lines.matched, c.matched);
    EXPECT_FALSE(lines.cut);
    // The pipeline's own lines where it is certain: grep's binary rule is per buffer.
    if (c.name.rfind("binary", 0) != 0) {
      EXPECT_EQ(pipelineLines(tmp.path()), c.expected);
    }
  }
}

// The bounds: each log is read to the size seen at its open (a sparse terabyte ends at
// its first zero byte), the read budget and the output budget each end the section with
// its cut line, and a FIFO at a log's name is not waited for.
TEST(VpnLines, BoundedByTheSizeAtTheOpenAndTheBudgets) {
  TempDir tmp;
  tmp.write("syslog", "a vpn\nb vpn\n");
  {
    const int fd = ::open((tmp / "syslog.1").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "c vpn\n", 6), 6);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo((tmp / "syslog.0").c_str(), 0600), 0);
  const std::string cut = "grep: cut here: the section passed its bound of ";
  struct Case {
    std::string name;
    std::uint64_t readBudget, budget;
    std::string expected;
    bool cut;
  } cases[] = {
      {"whole", kVpnReadBudget, kSectionBudget, "a vpn\nb vpn\nc vpn\n", false},
      {"read budget", 8, kSectionBudget, "a vpn\n" + cut + "8 bytes\n", true},
      {"output budget", kVpnReadBudget, 11, "a vpn\n" + cut + "11 bytes\n", true},
      {"output budget met exactly", kVpnReadBudget, 18, "a vpn\nb vpn\nc vpn\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    std::string text;
    const VpnLines lines = linesOf(tmp.path(), text, c.readBudget, c.budget);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(lines.cut, c.cut);
    EXPECT_TRUE(lines.matched);
  }
}

// The read budget counts every log to its last byte: met exactly it cuts nothing; one
// byte short, the log that passes it is read only to the budget, and the section ends
// with its cut line.
TEST(VpnLines, TheReadBudgetCountsEveryLog) {
  TempDir tmp;
  tmp.write("syslog", "a vpn\n");
  tmp.write("syslog.1", "b vpn\n");
  const std::string cut = "grep: cut here: the section passed its bound of ";
  struct Case {
    std::string name;
    std::uint64_t readBudget;
    std::string expected;
    bool cut;
  } cases[] = {
      {"both logs exactly", 12, "a vpn\nb vpn\n", false},
      {"one byte short of both", 11, "a vpn\n" + cut + "11 bytes\n", true},
      {"the first log exactly", 6, "a vpn\n" + cut + "6 bytes\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const VpnLines lines = linesOf(tmp.path(), text, c.readBudget);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(lines.cut, c.cut);
  }
}

// At most 4096 logs are taken from the folder: all of 4096, and 4096 of 4097, each
// read whole (one line each, no other file's lines).
TEST(VpnLines, AtMost4096LogsAreRead) {
  for (const int logs : {4096, 4097}) {
    SCOPED_TRACE(std::to_string(logs) + " logs");
    TempDir tmp;
    tmp.write("messages", "vpn elsewhere\n");
    for (int i = 0; i < logs; ++i) tmp.write("syslog." + std::to_string(i), "vpn " + std::to_string(i) + "\n");
    std::string text;
    const VpnLines lines = linesOf(tmp.path(), text);
    EXPECT_FALSE(lines.cut);
    std::istringstream read(text);
    std::set<std::string> seen;
    for (std::string line; std::getline(read, line);) {
      EXPECT_TRUE(line.starts_with("vpn ") && std::stoi(line.substr(4)) < logs) << line;
      seen.insert(line);
    }
    EXPECT_EQ(seen.size(), 4096u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4096);
  }
}

// A line of the longest length held is written as it is; one byte longer, it is
// skipped with the line that says so (the logs read as the pack reads them).
TEST(VpnLines, TheLongestLineIsHeldOneByteMoreIsNot) {
  struct Case {
    std::string name;
    std::size_t length;
    bool written;
  } cases[] = {
      {"the longest", kLongestVpnLine, true},
      {"one byte over", kLongestVpnLine + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string line = std::string(c.length - 3, 'x') + "vpn";
    tmp.write("syslog", "a vpn\n" + line + "\nb vpn\n");
    std::string text;
    const VpnLines lines = linesOf(tmp.path(), text);
    const std::string middle =
        c.written ? line + "\n" : "grep: skipped a line of " + std::to_string(c.length) + " bytes\n";
    EXPECT_TRUE(text == "a vpn\n" + middle + "b vpn\n") << text.size() << " bytes: " << text.substr(0, 80);
    EXPECT_TRUE(lines.matched);
    EXPECT_FALSE(lines.cut);
  }
}

// A line longer than is held is never held: when it matches, one line says it was
// skipped; the lines after it are as before.
TEST(VpnLines, ALineLongerThanIsHeldIsSkippedSayingSo) {
  std::ostringstream out;
  SectionOutput section(out, "grep");
  VpnLineFilter filter(section, 8);
  for (const std::string_view piece : {"s vpn\n", "12345678", "9vpn\nxxxxxxxxxxxx\nvpn\n"}) filter.feed(piece);
  filter.finish();
  EXPECT_EQ(out.str(), "s vpn\ngrep: skipped a line of 12 bytes\nvpn\n");
  EXPECT_TRUE(filter.matched());
}

}  // namespace
}  // namespace velmora::configure
