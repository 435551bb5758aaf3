#pragma once
// Text helpers that every caller shares: letter case of ASCII text independent of the
// locale, trimming a set of characters, and hexadecimal digits of bytes.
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

// Two lower-case hexadecimal digits per byte.
std::string hexEncode(std::span<const unsigned char> bytes);

}  // namespace velmora::agent
