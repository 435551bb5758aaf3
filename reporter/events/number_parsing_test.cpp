/*
 * Tests the decimal parsers on range boundaries, on accepted forms and on refused ones. The
 * accepted forms are leading zeros, leading white space and a plus sign. Every text is tried at
 * both 16 and 32 bits. Each check also confirms that a refused parse leaves the output at its
 * prior value.
 */
#include "reporter/events/number_parsing.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::agent::kelvo {
namespace {

TEST(ParseUnsigned, BoundariesAndForms) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused at that width; a value means it must parse to exactly
    // that.
    std::optional<uint16_t> as16;
    std::optional<uint32_t> as32;
  } cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"4294967295", std::nullopt, 4294967295u},
      {"4294967296", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"007", 7, 7},
      {" 5", 5, 5},
      {"\t\n7", 7, 7},
      {"+5", 5, 5},
      // A minus sign is refused everywhere: the C conversion would wrap it.
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {" -4294967295", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // 4711 is a sentinel: if a refused parse wrote the output, the second expectation would catch
    // it.
    uint16_t value16 = 4711;
    EXPECT_EQ(parseUInt16(c.text, value16), c.as16.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(value16, c.as16.value_or(4711)) << '"' << c.text << '"';
    uint32_t value32 = 4711;
    // The same text at 32 bits, where 65536 up to 4294967295 must now be accepted.
    EXPECT_EQ(parseUInt32(c.text, value32), c.as32.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(value32, c.as32.value_or(4711)) << '"' << c.text << '"';
  }
}

// The four-character text has a NUL after "12". strtoull stops at the NUL, so the parse ends short
// of the string's full size and the text is refused.
TEST(ParseUnsigned, TextWithAnEmbeddedNulIsRefused) {
  uint16_t value = 1;
  // The literal is split so that \0 and the following 3 are not read together as one octal escape.
  EXPECT_FALSE(parseUInt16(std::string("12\0"
                                       "3",
                                       4),
                           value));
  EXPECT_EQ(value, 1);
}

// The second refusal must leave the 255 from the first, successful parse in place.
TEST(ParseUnsigned, OwnUpperBound) {
  uint64_t value = 9;
  EXPECT_TRUE(parseUnsignedAtMost("255", 255, value));
  EXPECT_EQ(value, 255u);
  // 256 is one past the bound given, so only that bound refuses it.
  EXPECT_FALSE(parseUnsignedAtMost("256", 255, value));
  EXPECT_FALSE(parseUnsignedAtMost("-1", 255, value));
  EXPECT_EQ(value, 255u);
}

}  // namespace
}  // namespace velmora::agent::kelvo
