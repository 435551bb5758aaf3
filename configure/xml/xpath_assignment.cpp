/*
 * Splits a -w argument into a path and a value, dropping each escaping backslash as it copies.
 */
#include "configure/xml/xpath_assignment.h"

namespace velmora::configure {

std::optional<XPathAssignment> splitXPathAssignment(const std::string& argument) {
  std::string copied;
  std::optional<size_t> split;
  bool escaped = false;
  for (char c : argument) {
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
      continue;
    } else if (c == '=' && !split) {
      // The split indexes copied, where escapes are already dropped: "a\=b=c" copies as "a=b=c"
      // and splits at 3, giving "a=b" and "c".
      split = copied.size();
    }
    copied += c;
  }
  if (!split) return std::nullopt;
  return XPathAssignment{copied.substr(0, *split), copied.substr(*split + 1)};
}

}  // namespace velmora::configure
