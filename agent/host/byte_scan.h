#pragma once
// Scans over large texts (a decrypted store, its encoded file) in blocks of a fixed
// size, which the compiler turns into vector instructions; a byte-by-byte loop over
// megabytes would cost more than decrypting them.
#include <cstddef>
#include <string_view>

namespace velmora::agent {

inline constexpr std::size_t kByteScanBlock = 64;

// How often c occurs in text.
inline std::size_t countByte(std::string_view text, char c) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + kByteScanBlock <= text.size(); at += kByteScanBlock) {
    unsigned block = 0;
    for (std::size_t i = 0; i < kByteScanBlock; ++i) block += text[at + i] == c ? 1u : 0u;
    count += block;
  }
  for (; at < text.size(); ++at) count += text[at] == c ? 1u : 0u;
  return count;
}

// Space, tab, line feed, vertical tab, form feed or carriage return, without a branch.
inline bool isAsciiSpace(char c) { return (c == ' ') | (static_cast<unsigned char>(c - '\t') <= '\r' - '\t'); }

// Where the first white space of text is (isAsciiSpace), or text.size().
inline std::size_t findAsciiSpace(std::string_view text) {
  std::size_t at = 0;
  for (; at + kByteScanBlock <= text.size(); at += kByteScanBlock) {
    unsigned char any = 0;  // a bool here keeps the loop from being vectorised
    for (std::size_t i = 0; i < kByteScanBlock; ++i) any |= static_cast<unsigned char>(isAsciiSpace(text[at + i]));
    if (any) break;
  }
  while (at < text.size() && !isAsciiSpace(text[at])) ++at;
  return at;
}

}  // namespace velmora::agent
