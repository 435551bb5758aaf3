/*
 * Tests readInPieces on temporary files. A table of cases checks that the read stops at the bound
 * or at the file's end, and that it hands over pieces no larger than the buffer, in order. A
 * second test checks that failed reads come back as errno values and that a sink's exception
 * reaches the caller.
 */
#include "agent/fs/bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "agent/fs/unique_fd.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

struct BoundCase {
  const char* name;
  std::string content;
  std::uint64_t bound;
  std::string grownBy;  // appended after the open, before the read
  std::string expected;
};

// The size seen at the open is the bound: what grows past it is never read, what is
// short of it ends the read early.
TEST(ReadInPieces, ReadsToTheBoundOrTheEndInOrder) {
  const BoundCase cases[] = {
      {.name = "whole", .content = "0123456789", .bound = 10, .grownBy = "", .expected = "0123456789"},
      {.name = "bound inside", .content = "0123456789", .bound = 4, .grownBy = "", .expected = "0123"},
      {.name = "grown past the bound", .content = "01234", .bound = 5, .grownBy = "56789", .expected = "01234"},
      {.name = "shrunk, bound past the end", .content = "012", .bound = 100, .grownBy = "", .expected = "012"},
      {.name = "nothing asked", .content = "012", .bound = 0, .grownBy = "", .expected = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    tmp.write("f", c.content);
    UniqueFd fd(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    if (!c.grownBy.empty()) {  // the same file grows
      // A second descriptor appends after fd was opened, so only the bound, not the file's end,
      // can stop the read at the original content.
      UniqueFd appender(::open((tmp / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_EQ(::write(appender.get(), c.grownBy.data(), c.grownBy.size()), static_cast<ssize_t>(c.grownBy.size()));
    }
    std::array<char, 3> buffer;  // smaller than the content: several pieces
    std::string read;
    int pieces = 0;
    EXPECT_EQ(readInPieces(fd.get(), c.bound, buffer, [&](std::span<const char> piece) {
                EXPECT_LE(piece.size(), buffer.size());
                read.append(piece.data(), piece.size());
                ++pieces;
              }),
              0);
    EXPECT_EQ(read, c.expected);
    // With a 3-byte buffer every piece but the last is full, so the count is the expected length
    // rounded up to threes: 5 bytes give (5+2)/3 = 2 pieces, and none give 0.
    EXPECT_EQ(pieces, static_cast<int>((c.expected.size() + 2) / 3));
  }
}

TEST(ReadInPieces, FailuresAndTheSinksExceptionReachTheCaller) {
  std::array<char, 4> buffer;
  auto ignore = [](std::span<const char>) {};
  // Descriptor -1 makes the first read fail, and its errno comes back unchanged.
  EXPECT_EQ(readInPieces(-1, 1, buffer, ignore), EBADF);
  // An empty span with a byte to read fails before any read, so descriptor 0 is never read.
  EXPECT_EQ(readInPieces(0, 1, std::span<char>(), ignore), EINVAL);
  vhtest::TempDir tmp;
  // A directory opens, but read on it fails with EISDIR, which the loop returns.
  EXPECT_EQ(readInPieces(UniqueFd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY)).get(), 1, buffer, ignore), EISDIR);
  tmp.write("f", "abc");
  UniqueFd fd(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_THROW(readInPieces(fd.get(), 3, buffer, [](std::span<const char>) { throw std::runtime_error("sink"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace velmora::agent
