#include "agent/host/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/host/ascii_text.h"

namespace velmora::agent {
namespace {

// Positions on both sides of each block boundary, where a blockwise scan can slip.
constexpr std::size_t kPositions[] = {0, 1, 62, 63, 64, 65, 127, 128, 129, 200, 255};

TEST(ByteScan, CountsTheByteAcrossBlocks) {
  for (std::size_t size : {0, 1, 63, 64, 65, 128, 300}) {
    std::string text(size, 'x');
    std::size_t expected = 0;
    for (std::size_t at : kPositions) {
      if (at < size) {
        text[at] = ',';
        ++expected;
      }
    }
    EXPECT_EQ(countByte(text, ','), expected) << size;
    EXPECT_EQ(countByte(text, 'x'), size - expected) << size;
  }
}

// Each kind of white space, and only those, ends the word where it stands; none gives
// the whole size.
TEST(ByteScan, FindsTheFirstWhiteSpaceAcrossBlocks) {
  for (const char space : kAsciiWhiteSpace) {
    for (std::size_t at : kPositions) {
      std::string text(300, 'A');
      text[at] = space;
      text[at + 7] = ' ';  // a later one changes nothing
      EXPECT_EQ(findAsciiSpace(text), at) << int{space} << " at " << at;
    }
  }
  std::string none;
  for (int c = 0; c < 256; ++c) {
    if (kAsciiWhiteSpace.find(static_cast<char>(c)) == std::string_view::npos) none += static_cast<char>(c);
  }
  none += none;  // beyond one block
  EXPECT_EQ(findAsciiSpace(none), none.size());
  EXPECT_EQ(findAsciiSpace(""), 0u);
}

}  // namespace
}  // namespace velmora::agent
