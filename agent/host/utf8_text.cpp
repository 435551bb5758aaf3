/*
 * Decodes UTF-8 into code points while checking it strictly, and finds where a byte string can be
 * cut without splitting a character.
 */
#include "agent/host/utf8_text.h"

namespace velmora::agent {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a byte begins: 1 for ASCII, 0 for a byte that begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 begin only overlong two-byte forms, and leads above 0xF4 only values beyond
  // U+10FFFF, so none of them begins a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequenceLength(lead);
    if (length == 0 || at + length > text.size()) return std::nullopt;
    // The lead keeps 7 - length bits: for C3 A9 the lead gives 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + i]);
      if (!isContinuation(byte)) return std::nullopt;
      code = (code << 6) | (byte & 0x3F);
    }
    // kMinimum rejects overlong forms: E0 9F BF decodes to 0x7FF, below the 0x800 a three-byte
    // form needs.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    out.push_back(code);
    at += length;
  }
  return out;
}

std::size_t wholeUtf8Prefix(std::string_view text) {
  // A character is at most 4 bytes: look back over at most 3 continuation bytes.
  std::size_t continuations = 0;
  while (continuations < 3 && continuations < text.size() &&
         isContinuation(static_cast<unsigned char>(text[text.size() - 1 - continuations]))) {
    ++continuations;
  }
  if (continuations == text.size()) return text.size();
  const std::size_t lead = text.size() - 1 - continuations;
  const std::size_t length = sequenceLength(static_cast<unsigned char>(text[lead]));
  // The lead and its continuations are dropped only when the lead needs more bytes than follow it:
  // for "a" E2 82 the lead E2 sits at 1 and needs 3 bytes, so the result is 1.
  return length > continuations + 1 ? lead : text.size();
}

}  // namespace velmora::agent
