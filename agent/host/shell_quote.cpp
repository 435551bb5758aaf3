/*
 * Builds one single-quoted shell word from any text, and a display form of a path.
 */
#include "agent/host/shell_quote.h"

#include <sstream>

namespace velmora::agent {

std::string shellQuote(std::string_view word) {
  std::string quoted;
  quoted.reserve(word.size() + 2);
  quoted += '\'';
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string quotedPath(const std::filesystem::path& path) {
  std::ostringstream text;
  // A path's operator<< writes it as std::quoted would.
  text << path;
  return text.str();
}

}  // namespace velmora::agent
