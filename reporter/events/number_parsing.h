#pragma once
// Whole-string decimal numbers of the reporter's command line.
#include <cstdint>
#include <string>

namespace velmora::agent::kelvo {

// True with value set when the text is a decimal number within the type's range:
// leading white space and a plus sign are accepted, a minus sign is refused, and
// every character after the digits must be part of the number. Otherwise false and
// value untouched.
bool parseUInt16(const std::string& text, uint16_t& value);
bool parseUInt32(const std::string& text, uint32_t& value);
// The same rule with an upper bound of its own (the signal number of a crash, 255).
bool parseUnsignedAtMost(const std::string& text, uint64_t maximum, uint64_t& value);

}  // namespace velmora::agent::kelvo
