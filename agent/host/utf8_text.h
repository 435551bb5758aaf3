#pragma once
// UTF-8 text: strict decoding into code points, and where a cut keeps characters whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::agent {

// The code points of text, or nothing when it is not UTF-8: a stray or missing
// continuation byte, an overlong form, a surrogate or a value above U+10FFFF.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// The length of text without the first bytes of a character that its end cuts short;
// text that ends with a whole character (or with bytes that are not UTF-8) keeps its
// length.
std::size_t wholeUtf8Prefix(std::string_view text);

}  // namespace velmora::agent
