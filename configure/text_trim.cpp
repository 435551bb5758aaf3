#include "configure/text_trim.h"

namespace velmora::configure {

std::string trimChars(std::string text, std::string_view chars) {
  if (chars.empty()) return text;
  const size_t last = text.find_last_not_of(chars);
  if (last == std::string::npos) return {};
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(chars));
  return text;
}

}  // namespace velmora::configure
