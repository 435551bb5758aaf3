#include "agent/http/url_credentials.h"

namespace velmora::agent {

std::string hideUrlCredentials(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    // The authority ends where a path, query, fragment, blank or quote begins.
    size_t end = text.find_first_of("/?#\\ \t\r\n'\"<>[]", start);
    if (end == std::string_view::npos) end = text.size();
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < start || at >= end) continue;
    out.append(text.substr(done, start - done));
    out.append("***");
    done = at;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace velmora::agent
