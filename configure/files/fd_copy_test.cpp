#include "configure/files/fd_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "agent/fs/unique_fd.h"
#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using agent::UniqueFd;

UniqueFd openRead(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
UniqueFd openNew(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

TEST(CopyFdRange, CopiesUpToCountThroughAnyBufferSize) {
  struct Case {
    std::string content;
    size_t bufferSize;
    std::uint64_t count;
    std::uint64_t copied;
  } cases[] = {
      {"hello world", 64, 100, 11},  // shorter than count: its length, ok
      {"hello world", 3, 5, 5},      // several reads, stops at count
      {"hello world", 4, 11, 11},    // exactly count
      {"hello world", 8, 0, 0},      // nothing wanted
      {"", 8, 10, 0},                // empty input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content.size() << " bytes, a buffer of " << c.bufferSize << ", count "
                                    << c.count);
    vhtest::TempDir tmp;
    const UniqueFd in = openRead(tmp.write("in", c.content));
    const UniqueFd out = openNew(tmp / "out");
    std::string buffer(c.bufferSize, '\0');
    const FdCopyResult r = copyFdRange(in.get(), out.get(), buffer, c.count);
    EXPECT_TRUE(r.ok) << c.content << " " << c.count;
    EXPECT_EQ(r.copied, c.copied) << c.count;
    EXPECT_EQ(vhtest::readFile(tmp / "out"), c.content.substr(0, c.copied));
  }
}

TEST(CopyFdRange, FailuresAreNotOkWithTheBytesCopiedSoFar) {
  vhtest::TempDir tmp;
  const UniqueFd in = openRead(tmp.write("in", "0123456789"));
  const UniqueFd out = openNew(tmp / "out");
  std::array<char, 4> buffer;

  const FdCopyResult badInput = copyFdRange(-1, out.get(), buffer, 10);
  EXPECT_FALSE(badInput.ok);
  EXPECT_EQ(badInput.copied, 0u);

  const UniqueFd readOnly = openRead(tmp / "out");
  EXPECT_FALSE(copyFdRange(in.get(), readOnly.get(), buffer, 10).ok);

  EXPECT_FALSE(copyFdRange(in.get(), out.get(), std::span<char>(), 10).ok) << "an empty buffer would never finish";
}

TEST(CopyFdRange, AFullDiskIsNotOk) {
  vhtest::TempDir tmp;
  const UniqueFd in = openRead(tmp.write("in", std::string(100, 'x')));
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "no /dev/full";
  std::array<char, 16> buffer;
  EXPECT_FALSE(copyFdRange(in.get(), full.get(), buffer, 100).ok);
}

// A file with data at 0, a hole, data at 1 MiB and a hole to its end at 3 MiB.
fs::path writeSparse(const vhtest::TempDir& tmp) {
  const fs::path path = tmp / "sparse";
  const UniqueFd fd = openNew(path);
  EXPECT_EQ(::pwrite(fd.get(), "head", 4, 0), 4);
  EXPECT_EQ(::pwrite(fd.get(), "middle", 6, 1 << 20), 6);
  EXPECT_EQ(::ftruncate(fd.get(), 3 << 20), 0);
  return path;
}

off_t seekData(const fs::path& path, off_t from, int whence) {
  const UniqueFd fd = openRead(path);
  return ::lseek(fd.get(), from, whence);
}

TEST(CopyFileData, KeepsHolesAsHoles) {
  vhtest::TempDir tmp;
  const fs::path source = writeSparse(tmp);
  if (seekData(source, 0, SEEK_HOLE) >= (3 << 20)) GTEST_SKIP() << "this file system keeps no holes";
  {
    const UniqueFd in = openRead(source);
    const UniqueFd out = openNew(tmp / "copy");
    std::array<char, 4096> buffer;
    ASSERT_TRUE(copyFileData(in.get(), out.get(), buffer));
  }
  EXPECT_EQ(vhtest::readFile(tmp / "copy"), vhtest::readFile(source));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 << 20);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were filled";
  EXPECT_LT(seekData(tmp / "copy", 0, SEEK_HOLE), 1 << 20);
  EXPECT_EQ(seekData(tmp / "copy", 4096, SEEK_DATA), seekData(source, 4096, SEEK_DATA));
}

TEST(CopyFileData, FilesWithoutExtentsAreReadToTheirEnd) {
  vhtest::TempDir tmp;
  std::array<char, 64> buffer;
  // /proc files say size 0 and refuse SEEK_DATA.
  {
    const UniqueFd in = openRead("/proc/self/status");
    const UniqueFd out = openNew(tmp / "status");
    ASSERT_TRUE(copyFileData(in.get(), out.get(), buffer));
  }
  EXPECT_NE(vhtest::readFile(tmp / "status").find("Pid:"), std::string::npos);
  // A pipe: no size, no seeking.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  {
    UniqueFd writeEnd(fds[1]);
    ASSERT_EQ(::write(writeEnd.get(), "piped", 5), 5);
  }
  const UniqueFd out = openNew(tmp / "piped");
  ASSERT_TRUE(copyFileData(readEnd.get(), out.get(), buffer));
  EXPECT_EQ(vhtest::readFile(tmp / "piped"), "piped");
}

// Starts a child that writes to the FIFO until its reader goes (SIGPIPE ends it).
pid_t startEndlessWriter(const fs::path& fifo) {
  const std::string chunk(65536, 'x');  // made before the fork: the child only makes system calls
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::_exit(0);
  }
  return child;
}

// A source that is not a regular file and never ends (a FIFO with a writer that goes on
// for ever, a character device) is copied to kUnsizedCopyBound bytes and no further:
// the copy ends there, whole, with what the source gave up to that byte. Copied where
// no file can grow much past the bound, so that a copy without it fails at once.
TEST(CopyFileData, ASourceWithoutEndIsCutAtTheUnsizedBound) {
  struct Case {
    const char* name;
    char byte;  // what the source gives
  } cases[] = {{"a FIFO with an endless writer", 'x'}, {"/dev/zero", '\0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    pid_t writer = -1;
    UniqueFd in;
    if (c.byte == 'x') {
      ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
      writer = startEndlessWriter(tmp / "fifo");
      ASSERT_GT(writer, 0);
      in = openRead(tmp / "fifo");  // returns once the writer has it open
    } else {
      in = openRead(c.name);
    }
    ASSERT_TRUE(in);
    struct stat seen {};
    ASSERT_EQ(::fstat(in.get(), &seen), 0);
    ASSERT_FALSE(S_ISREG(seen.st_mode));
    const int status = vhtest::runInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const auto most = static_cast<rlim_t>(kUnsizedCopyBound + (1 << 20));
      const struct rlimit limit { most, most };
      const UniqueFd out = openNew(tmp / "out");
      std::array<char, 65536> buffer;
      return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && copyFileData(in.get(), out.get(), buffer, seen) ? 0 : 1;
    });
    in.reset();
    if (writer > 0) {
      int writerStatus = 0;
      EXPECT_EQ(::waitpid(writer, &writerStatus, 0), writer);
      EXPECT_TRUE(WIFSIGNALED(writerStatus) && WTERMSIG(writerStatus) == SIGPIPE) << "the writer had ended";
    }
    EXPECT_EQ(status, 0) << "the copy did not stop at the bound";
    const std::string copied = vhtest::readFile(tmp / "out");
    EXPECT_EQ(copied.size(), kUnsizedCopyBound);
    EXPECT_EQ(copied.find_first_not_of(c.byte), std::string::npos) << "bytes the source never gave";
  }
}

// What the source does between its open (the size seen) and the copy: the copy is
// never longer than that size and reads nothing past it, and a file that shrank ends
// early.
TEST(CopyFileData, NeverPastTheSizeSeenAtTheOpen) {
  constexpr off_t kSeen = 100000;  // more than one buffer
  const std::string head = std::string(kSeen, 'h');
  struct Case {
    const char* name;
    std::string before;                  // the content at the open
    std::function<void(int fd)> change;  // between the open and the copy
    std::string copied;
    off_t hole = 0;  // a hole at the end of the content at the open, this long
  } cases[] = {
      {"grown at its end", head, [](int fd) { ASSERT_EQ(::pwrite(fd, "grown", 5, kSeen), 5); }, head},
      {"grown far past its end", head, [](int fd) { ASSERT_EQ(::pwrite(fd, "far", 3, kSeen + (off_t{4} << 20)), 3); },
       head},
      {"ending in a hole, grown past it", head,
       [](int fd) { ASSERT_EQ(::pwrite(fd, "far", 3, kSeen + (off_t{8} << 20)), 3); },
       head + std::string(1 << 20, '\0'), off_t{1} << 20},
      // A file empty at the open and then filled (its size flipped with ftruncate): the
      // copy must not read on to the end that it then has.
      {"empty, then filled", "",
       [](int fd) {
         const std::string fill(8 << 20, 'z');
         ASSERT_EQ(::pwrite(fd, fill.data(), fill.size(), 0), static_cast<ssize_t>(fill.size()));
       },
       ""},
      {"shrunk", head, [](int fd) { ASSERT_EQ(::ftruncate(fd, 10), 0); }, head.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    const fs::path source = tmp.write("in", c.before);
    if (c.hole > 0) fs::resize_file(source, c.before.size() + static_cast<size_t>(c.hole));
    const UniqueFd in = openRead(source);
    struct stat seen {};
    ASSERT_EQ(::fstat(in.get(), &seen), 0);
    {
      const UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
      c.change(writer.get());
    }
    // Copied where no file can be written past the size seen: a copy that read on
    // into the growth fails there.
    const int status = vhtest::runInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit { static_cast<rlim_t>(seen.st_size), static_cast<rlim_t>(seen.st_size) };
      const UniqueFd out = openNew(tmp / "out");
      std::array<char, 4096> buffer;
      return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && copyFileData(in.get(), out.get(), buffer, seen) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "wrote past the size seen";
    const std::string copied = vhtest::readFile(tmp / "out");
    EXPECT_EQ(copied.size(), c.copied.size());
    EXPECT_TRUE(copied == c.copied);
  }
}

}  // namespace
}  // namespace velmora::configure
