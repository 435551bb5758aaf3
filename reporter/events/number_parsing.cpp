#include "reporter/events/number_parsing.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace velmora::agent::kelvo {

bool parseUnsignedAtMost(const std::string& text, uint64_t maximum, uint64_t& value) {
  const char* begin = text.c_str();
  const char* digits = begin;
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  // The C conversion would wrap "-1" to the largest value, which on a 32-bit
  // unsigned long is within a 32-bit range; a negative number is never accepted.
  if (*digits == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;                  // no digits, or beyond 64 bits
  if (static_cast<size_t>(end - begin) != text.size()) return false;  // other characters after the number
  if (number > maximum) return false;
  value = number;
  return true;
}

bool parseUInt16(const std::string& text, uint16_t& value) {
  uint64_t number = 0;
  if (!parseUnsignedAtMost(text, std::numeric_limits<uint16_t>::max(), number)) return false;
  value = static_cast<uint16_t>(number);
  return true;
}

bool parseUInt32(const std::string& text, uint32_t& value) {
  uint64_t number = 0;
  if (!parseUnsignedAtMost(text, std::numeric_limits<uint32_t>::max(), number)) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace velmora::agent::kelvo
