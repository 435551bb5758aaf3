#pragma once
#include <optional>
#include <string>

namespace velmora::configure {

struct XPathAssignment {
  std::string path;
  std::string value;
  bool operator==(const XPathAssignment&) const = default;
};

// Splits the -w argument "<path>=<value>": a backslash that is not itself escaped is
// dropped and makes the next character literal, and the first unescaped "=" splits
// the text. Nothing when there is no such "=".
std::optional<XPathAssignment> splitXPathAssignment(const std::string& argument);

}  // namespace velmora::configure
