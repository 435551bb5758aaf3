/*
 * Changes case by fixed ASCII offsets, not locale functions, so only 'A'-'Z' and 'a'-'z' change
 * and UTF-8 bytes pass through; strings are taken by value, edited and returned.
 */
#include "agent/host/ascii_text.h"

namespace velmora::agent {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string asciiLower(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

std::string asciiUpper(std::string text) {
  for (char& c : text) c = upper(c);
  return text;
}

std::string trimChars(std::string text, std::string_view chars) {
  if (chars.empty()) return text;
  // Trimming the end first means a text made only of chars returns empty here, so
  // find_first_not_of below always finds a character. Example: "xxaxx" with "x": last is 2, giving
  // "xxa", then "a".
  const size_t last = text.find_last_not_of(chars);
  if (last == std::string::npos) return {};
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(chars));
  return text;
}

std::string trimSpace(std::string_view text) { return trimChars(std::string(text), kAsciiWhiteSpace); }

std::string hexEncode(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace velmora::agent
