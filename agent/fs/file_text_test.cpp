#include "agent/fs/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

TEST(ReadWholeFile, ReadsEverythingOrReportsFailure) {
  vhtest::TempDir tmp;
  const std::string binary("a\0b\nc", 5);
  tmp.write("data", binary);
  std::string text = "old";
  EXPECT_TRUE(readWholeFile(tmp / "data", text));
  EXPECT_EQ(text, binary);
  EXPECT_FALSE(readWholeFile(tmp / "missing", text));
  EXPECT_FALSE(readWholeFile(tmp.path(), text));  // a directory cannot be read
}

// Input files are read only when they are regular files: a FIFO would hang the read
// (and a blocking open) for ever, a device such as /dev/zero never ends.
TEST(ReadRegularFile, ReadsOnlyRegularFilesAndAtMostTheBound) {
  vhtest::TempDir tmp;
  tmp.write("data", "0123456789");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::string text;
  EXPECT_TRUE(readRegularFile(tmp / "data", text));
  EXPECT_EQ(text, "0123456789");
  EXPECT_TRUE(readRegularFile(tmp / "data", text, 4));
  EXPECT_EQ(text, "0123");
  for (const std::filesystem::path& other : {tmp / "fifo", std::filesystem::path("/dev/zero"), tmp.path()}) {
    text = "old";
    errno = 0;
    EXPECT_FALSE(readRegularFile(other, text)) << other;
    EXPECT_EQ(errno, EINVAL) << other;
    EXPECT_EQ(text, "old") << other;
  }
  EXPECT_FALSE(readRegularFile(tmp / "missing", text));
  EXPECT_EQ(errno, ENOENT);
  const UniqueFd fd = openRegularFile(tmp / "data");
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

// A whole-file read of a configuration refuses a file over its bound (a planted sparse
// file of a terabyte above all) without reading it, and reads one at the bound whole.
TEST(ReadBoundedFile, ReadsAFileWholeOnlyUpToTheBound) {
  vhtest::TempDir tmp;
  tmp.write("at", "0123456789");
  tmp.write("over", "0123456789a");
  {
    const UniqueFd sparse(::open((tmp / "sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(sparse);
    ASSERT_EQ(::ftruncate(sparse.get(), off_t{1} << 40), 0);
  }
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::size_t bound;
    bool read;
    int error;
  } cases[] = {
      {"at", 10, true, 0},
      {"over", 10, false, EFBIG},
      {"sparse", kMaxConfigFileSize, false, EFBIG},
      {"fifo", kMaxConfigFileSize, false, EINVAL},
      {"missing", kMaxConfigFileSize, false, ENOENT},
  };
  for (const Case& c : cases) {
    std::string text = "old";
    errno = 0;
    EXPECT_EQ(readBoundedFile(tmp / c.name, text, c.bound), c.read) << c.name;
    EXPECT_EQ(text, c.read ? "0123456789" : "old") << c.name;
    if (!c.read) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
}

TEST(ReadFirstLine, GivesTheFirstLineOrReportsFailure) {
  vhtest::TempDir tmp;
  struct Case {
    std::string content;
    bool read;
    std::string line;
  } cases[] = {
      {"first\nsecond\n", true, "first"},
      {"no line end", true, "no line end"},
      {"\nsecond", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    tmp.write("f", c.content);
    std::string line = "old";
    EXPECT_EQ(readFirstLine(tmp / "f", line), c.read) << c.content;
    EXPECT_EQ(line, c.line) << c.content;
  }
  std::string line = "old";
  EXPECT_FALSE(readFirstLine(tmp / "missing", line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(readFirstLine(tmp.path(), line));  // a directory
}

// What another account plants in a folder it can write, read by root through the two
// readers any caller hands a path: its link above the last name or at it, a FIFO and a
// second name of root's file are refused, each read ending at once (in a child bounded
// in time, so that a read that waits on the FIFO fails rather than hangs); root's own
// files and the kernel's (under /proc) are read as before.
TEST(FileTextReaders, NothingPlantedIsFollowedOrWaitedOn) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  vhtest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  tmp.write("rootonly/file", "root only\nsecond\n", 0600);
  ASSERT_EQ(::chmod((tmp / "rootonly").c_str(), 0700), 0);
  tmp.write("trusted/file", "trusted\nsecond\n");
  std::filesystem::create_directory(tmp / "open");
  ASSERT_EQ(::chmod((tmp / "open").c_str(), 0777), 0);
  std::filesystem::create_hard_link(tmp / "rootonly/file", tmp / "open/hard");
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              std::filesystem::create_symlink("../rootonly", tmp / "open/sub");
              std::filesystem::create_symlink("../rootonly/file", tmp / "open/link");
              if (::mkfifo((tmp / "open/fifo").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
            }),
            0);
  struct Case {
    std::string path;
    const char* whole;  // nullptr: refused
    const char* line;
  } cases[] = {
      {(tmp / "trusted/file").string(), "trusted\nsecond\n", "trusted"},
      {(tmp / "open/sub/file").string(), nullptr, nullptr},
      {(tmp / "open/link").string(), nullptr, nullptr},
      {(tmp / "open/hard").string(), nullptr, nullptr},
      {(tmp / "open/fifo").string(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const int status = vhtest::runInChild(
        [&] {
          std::string text = "old";
          std::string line = "old";
          const bool whole = readWholeFile(c.path, text);
          const bool first = readFirstLine(c.path, line);
          if (whole != (c.whole != nullptr) || first != (c.line != nullptr)) return 1;
          if (c.whole != nullptr && (text != c.whole || line != c.line)) return 2;
          if (c.whole == nullptr && (text != "old" || !line.empty())) return 3;
          return 0;
        },
        10);
    EXPECT_EQ(status, 0) << c.path << (status == -1 ? ": the read waited" : "");
  }
  std::string text;
  std::string line;
  EXPECT_TRUE(readWholeFile("/proc/self/status", text));
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_NE(text.find("\nPid:"), std::string::npos) << "a file whose size says 0 is read whole";
  EXPECT_TRUE(readFirstLine("/proc/self/status", line));
  EXPECT_EQ(line.rfind("Name:", 0), 0u) << line;
}

// A first line longer than one piece of the read comes whole; an empty file is read as
// empty, and holds no first line.
TEST(FileTextReaders, ALongFirstLineAndAnEmptyFile) {
  vhtest::TempDir tmp;
  const std::string longLine(10000, 'x');
  tmp.write("long", longLine + "\nsecond");
  std::string line;
  EXPECT_TRUE(readFirstLine(tmp / "long", line));
  EXPECT_EQ(line, longLine) << "a line longer than one piece";
  tmp.write("empty", "");
  std::string text = "old";
  EXPECT_TRUE(readWholeFile(tmp / "empty", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(readFirstLine(tmp / "empty", line));
}

}  // namespace
}  // namespace velmora::agent
