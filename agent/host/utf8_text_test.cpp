#include "agent/host/utf8_text.h"

#include <gtest/gtest.h>

namespace velmora::agent {
namespace {

TEST(Utf8Text, DecodesOnlyStrictUtf8) {
  struct Case {
    std::string text;
    std::optional<std::u32string> code;
  } cases[] = {
      {"", U""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", U"caf\u00e9 \u20ac \U0001F600"},
      {"\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", U"\x7f\u07ff\uffff\U0010FFFF"},
      {"caf\xe9", std::nullopt},           // Latin-1
      {"\xc3", std::nullopt},              // cut short
      {"\xa9", std::nullopt},              // a stray continuation byte
      {"\xc0\xaf", std::nullopt},          // overlong "/"
      {"\xe0\x9f\xbf", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},      // a surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xe2\x82"
       "a",
       std::nullopt},  // a continuation missing
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.text), c.code) << testing::PrintToString(c.text);
}

TEST(Utf8Text, WholePrefixDropsOnlyACharacterCutShort) {
  struct Case {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3\xa9", 3},
      {"a\xc3", 1},
      {"a\xe2\x82", 1},
      {"a\xf0\x9f\x98", 1},
      {"a\xf0\x9f\x98\x80", 5},
      {"a\xe9", 1},  // a lead byte at the end may begin a character
      {"a\xff", 2},  // not UTF-8: kept as it is
      {"a\xc0", 2},  // overlong leads begin no character: kept as they are
      {"a\xc1", 2},
      {"a\xc3\xa9\xa9", 4},
      {"\x80\x80\x80\x80", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(wholeUtf8Prefix(c.text), c.length) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace velmora::agent
