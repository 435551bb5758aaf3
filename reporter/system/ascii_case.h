#pragma once
// Byte-wise letter case of ASCII text, independent of the locale.
#include <string>

namespace velmora::agent::kelvo {

inline std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

inline std::string asciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace velmora::agent::kelvo
