/*
 * Checks the ASCII helpers through tables of cases; each EXPECT streams its input so a failing row
 * names itself, and every row still runs after one fails.
 */
#include "agent/host/ascii_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::agent {
namespace {

TEST(TrimChars, RemovesTheSetFromBothEnds) {
  // The count of 6 gives exactly the blanks plus single and double quote; the row "a\"b" shows
  // that a quote inside the text is kept.
  const std::string quotes = std::string(" \t\r\n'\"", 6);
  struct Case {
    std::string text;
    std::string chars;
    std::string expected;
  } cases[] = {
      {"  \"ubuntu\"\n", quotes, "ubuntu"},
      {"'a b'", quotes, "a b"},
      {" \t'\"\r\n", quotes, ""},
      {"", quotes, ""},
      {"  x  ", "", "  x  "},
      {"xxaxx", "x", "a"},
      {"a\"b", quotes, "a\"b"},
      {"\v a\f", std::string(kAsciiWhiteSpace), "a"},
      {std::string("\0a\0", 3), std::string("\0", 1), "a"},
  };
  // The NUL row works only because both text and set are built with explicit lengths; a plain
  // literal would stop at its first NUL.
  for (const auto& c : cases) EXPECT_EQ(trimChars(c.text, c.chars), c.expected) << c.text;
}

// Only ASCII letters change case; bytes beyond ASCII (UTF-8 text) stay as they are,
// whatever the locale.
TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // '@', '[', '`' and '{' sit just outside the letter ranges, so a bound that is off by one would
  // change them.
  EXPECT_EQ(asciiLower("Linux-WSL2 \xC3\x84@[`{"), "linux-wsl2 \xC3\x84@[`{");
  EXPECT_EQ(asciiUpper("abc-z \xC3\xA4"), "ABC-Z \xC3\xA4");
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"TRUE", "true", true},          {"FaLsE", "false", true}, {"", "", true},    {"true", "true ", false},
      {"\xC3\x84", "\xC3\xA4", false}, {"@", "`", false},        {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Only '0' to '9' count: not the neighbours '/' and ':', signs, blanks, nor the
// digits of other scripts (here U+0660 and U+FF11 in UTF-8).
TEST(AsciiDigits, CountsAndChecksDecimalDigitsOnly) {
  struct Case {
    std::string text;
    std::size_t leading;
    bool all;
  } cases[] = {
      {"0123456789", 10, true}, {"7", 1, true},
      {"", 0, false},           {"5.15.3-amd64", 1, false},
      {"12ab", 2, false},       {"ab12", 0, false},
      {"/0:9", 0, false},       {"-1", 0, false},
      {"+1", 0, false},         {" 1", 0, false},
      {"1 ", 1, false},         {std::string("1\0", 2), 1, false},
      {"\xD9\xA0", 0, false},   {"\xEF\xBC\x91", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leadingDigitCount(c.text), c.leading) << c.text;
    EXPECT_EQ(allDigits(c.text), c.all) << c.text;
  }
}

TEST(HexEncode, TwoLowerCaseDigitsPerByte) {
  // 0x00, 0x0f and 0x10 show that each nibble becomes its own digit, so small bytes keep their
  // leading zero.
  const std::vector<unsigned char> bytes = {0x00, 0x0f, 0x10, 0xab, 0xff};
  EXPECT_EQ(hexEncode(bytes), "000f10abff");
  EXPECT_EQ(hexEncode({}), "");
}

}  // namespace
}  // namespace velmora::agent
