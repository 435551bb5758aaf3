#pragma once
#include <string>
#include <string_view>

namespace velmora::configure {

// Removes every character of chars from the end and then from the start of text.
std::string trimChars(std::string text, std::string_view chars);

}  // namespace velmora::configure
