/*
 * String helpers for the tool: trimming a character set or locale spaces from both ends, and
 * comparing texts without regard to case.
 */
#include "configure/text_trim.h"

#include <algorithm>
#include <cctype>

namespace velmora::configure {

std::string trimChars(std::string text, std::string_view chars) {
  if (chars.empty()) return text;
  const size_t last = text.find_last_not_of(chars);
  // npos means every character is in the set, which gives an empty result.
  if (last == std::string::npos) return {};
  text.erase(last + 1);
  // The end is cut first, so a character outside the set remains and this cannot be npos. "xxaxx"
  // with "x" becomes "xxa" and then "a".
  text.erase(0, text.find_first_not_of(chars));
  return text;
}

std::string trimSpace(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace velmora::configure
