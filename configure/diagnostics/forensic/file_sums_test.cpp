#include "configure/diagnostics/forensic/file_sums.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using vhtest::TempDir;

constexpr uid_t kSumsOtherUid = 65534;
const auto kSumsDeadline = std::chrono::steady_clock::now() + std::chrono::hours(1);

// What the real sha256sum writes for the path.
std::string realSum(const fs::path& path) {
  std::string out;
  agent::runShellCommand(("sha256sum " + agent::shellQuote(path.string())).c_str(), out);
  return out;
}

// The pass over the NUL-separated list, fed in pieces of `piece` bytes as a pipe
// would give it.
std::string passOver(const std::string& list, SumsResult& result,
                     std::chrono::steady_clock::time_point deadline = kSumsDeadline, std::uint64_t maxBytes = 1 << 20,
                     std::uint64_t budget = kSectionBudget, size_t piece = 7, const std::string& messages = "") {
  std::ostringstream out;
  Sha256Pass pass(out, deadline, maxBytes, budget);
  for (size_t at = 0; at < list.size() && pass.addList(std::string_view(list).substr(at, piece)); at += piece) {
  }
  if (!messages.empty()) pass.addMessages(messages);
  result = pass.finish();
  return out.str();
}

std::string sums(const TempDir&, const std::vector<fs::path>& paths, SumsResult& result,
                 std::chrono::steady_clock::time_point deadline = kSumsDeadline, std::uint64_t maxBytes = 1 << 20) {
  std::string list;
  for (const fs::path& path : paths) list += path.string() + '\0';
  return passOver(list, result, deadline, maxBytes);
}

// Each path alone: the line sha256sum would write, or its message for a file it must
// not read, and whether the pass counts as complete.
TEST(Sha256Sums, LinesAsSha256sumWritesThem) {
  TempDir tmp;
  tmp.write("plain file", "content\n");
  tmp.write("back\\slash\nand line\rend", "odd\n");
  tmp.write("nine", "123456789");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp / "folder");
  // A file that holds more than its size at the open said, as one that grew after it:
  // a /proc file's size is 0, and it is hashed as the empty file that size makes it.
  fs::create_symlink("/proc/self/status", tmp / "grown");
  const std::string emptySum = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    std::string name;
    std::string expected;  // empty: the real sha256sum's line
    bool complete;
  } cases[] = {
      {"plain file", "", true},
      {"grown", emptySum + "  " + (tmp / "grown").string() + "\n", true},
      {"back\\slash\nand line\rend", "", true},
      {"fifo", "sha256sum: " + (tmp / "fifo").string() + ": Invalid argument\n", false},
      {"folder", "sha256sum: " + (tmp / "folder").string() + ": Invalid argument\n", false},
      {"missing", "sha256sum: " + (tmp / "missing").string() + ": No such file or directory\n", false},
      {"nine", "sha256sum: " + (tmp / "nine").string() + ": File too large\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SumsResult result;
    const auto began = std::chrono::steady_clock::now();
    const std::string out = sums(tmp, {tmp / c.name}, result, kSumsDeadline, 8);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(out, c.expected.empty() ? realSum(tmp / c.name) : c.expected);
    EXPECT_EQ(result.allSummed, c.complete);
    EXPECT_FALSE(result.timedOut);
  }
}

TEST(Sha256Sums, StopAtTheDeadline) {
  TempDir tmp;
  tmp.write("a", "a");
  SumsResult result;
  EXPECT_EQ(sums(tmp, {tmp / "a"}, result, std::chrono::steady_clock::now()), "");
  EXPECT_TRUE(result.timedOut);
}

// The bounds: a path too long to name is skipped with one line, not held; a list
// without its last NUL is summed to its end; past the budget the pass ends with its
// cut line and asks for nothing more; find's messages share the budget.
TEST(Sha256Sums, BoundedByPathLengthAndTheSectionBudget) {
  TempDir tmp;
  const fs::path a = tmp.write("a", "a"), b = tmp.write("b", "b");
  const std::string sumA = realSum(a), sumB = realSum(b);
  const std::string longPath = "/" + std::string(kLongestPath, 'x');
  const std::string skipped =
      "sha256sum: skipped a path of " + std::to_string(longPath.size()) + " bytes: longer than 4095 bytes\n";
  const std::string atMost = "/" + std::string(kLongestPath - 1, 'y');  // named, and missing
  const std::string atMostLine = "sha256sum: " + atMost + ": File name too long\n";
  const std::string cut = "sha256sum: cut here: the section passed its bound of ";
  struct Case {
    std::string name;
    std::string list;
    std::uint64_t budget;
    std::string messages;
    std::string expected;
    bool complete, cut;
  } cases[] = {
      {"a path longer than the longest", a.string() + '\0' + longPath + '\0' + b.string() + '\0', kSectionBudget, "",
       sumA + skipped + sumB, false, false},
      {"a path of the longest length", atMost + '\0', kSectionBudget, "", atMostLine, false, false},
      {"no NUL after the last path", a.string() + '\0' + b.string(), kSectionBudget, "", sumA + sumB, true, false},
      {"exactly the budget", a.string() + '\0' + b.string() + '\0', sumA.size() + sumB.size(), "", sumA + sumB, true,
       false},
      {"one byte short of it", a.string() + '\0' + b.string() + '\0' + a.string() + '\0', sumA.size() + sumB.size() - 1,
       "", sumA + cut + std::to_string(sumA.size() + sumB.size() - 1) + " bytes\n", true, true},
      {"find's messages in the budget", a.string() + '\0', sumA.size() + 8, "find: y\nfind: x: Permission denied\n",
       sumA + "find: y\n" + cut + std::to_string(sumA.size() + 8) + " bytes\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SumsResult result;
    EXPECT_EQ(passOver(c.list, result, kSumsDeadline, 1 << 20, c.budget, 7, c.messages), c.expected);
    EXPECT_EQ(result.allSummed, c.complete);
    EXPECT_EQ(result.cut, c.cut);
  }
}

// What another account links into a folder it owns is not read: a link, or a hard link
// (made here by root, as protected_hardlinks keeps that account from making it).
TEST(Sha256Sums, NeverReadThroughLinksPlantedInAFolderOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  TempDir tmp;
  const fs::path secret = tmp.write("secret", "root only\n", 0600);
  fs::create_directory(tmp / "user");
  ASSERT_EQ(::chown((tmp / "user").c_str(), kSumsOtherUid, kSumsOtherUid), 0);
  fs::create_symlink(secret, tmp / "user/link");
  ASSERT_EQ(::lchown((tmp / "user/link").c_str(), kSumsOtherUid, kSumsOtherUid), 0);
  fs::create_hard_link(secret, tmp / "user/hard");
  SumsResult result;
  const std::string out = sums(tmp, {tmp / "user/link", tmp / "user/hard", secret}, result);
  EXPECT_EQ(out, "sha256sum: " + (tmp / "user/link").string() + ": Too many levels of symbolic links\n" +
                     "sha256sum: " + (tmp / "user/hard").string() + ": Operation not permitted\n" + realSum(secret));
  EXPECT_FALSE(result.allSummed);
}

}  // namespace
}  // namespace velmora::configure
