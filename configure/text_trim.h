#pragma once
#include <string>
#include <string_view>

namespace velmora::configure {

// Removes every character of chars from the end and then from the start of text.
std::string trimChars(std::string text, std::string_view chars);
// Removes the characters the current locale classifies as space from both ends.
std::string trimSpace(std::string_view text);
// Equal texts, ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace velmora::configure
