#include "agent/host/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace velmora::agent
