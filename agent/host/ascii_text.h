#pragma once
// Text helpers that every caller shares: letter case of ASCII text independent of the
// locale, trimming a set of characters, decimal digits, and hexadecimal digits of bytes.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora::agent {

// Equal when the texts differ at most in the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string asciiLower(std::string text);
std::string asciiUpper(std::string text);

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// Removes from the end and then from the start of text every character that is in
// chars; a text made only of them becomes empty, an empty set changes nothing.
std::string trimChars(std::string text, std::string_view chars);
// trimChars with kAsciiWhiteSpace.
std::string trimSpace(std::string_view text);

// '0' to '9', whatever the locale.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// How many of text's first characters are decimal digits (inline: the settings
// scanner counts the digits of every number with it).
constexpr std::size_t leadingDigitCount(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && isAsciiDigit(text[count])) ++count;
  return count;
}
// Whether text is made of decimal digits only; false for an empty text.
constexpr bool allDigits(std::string_view text) { return !text.empty() && leadingDigitCount(text) == text.size(); }

// Two lower-case hexadecimal digits per byte.
std::string hexEncode(std::span<const unsigned char> bytes);

}  // namespace velmora::agent
