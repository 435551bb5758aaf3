#include "agent/http/url_credentials.h"

namespace velmora::agent {
namespace {

constexpr std::string_view kHidden = "***";

// The text with the user information of the authority [start, end), when it holds an
// "@", replaced; done is where the caller's copying goes on.
bool hideAuthorityUserInfo(std::string_view text, size_t start, size_t end, std::string& out, size_t& done) {
  if (end <= start) return false;
  const size_t at = text.rfind('@', end - 1);
  if (at == std::string_view::npos || at < start) return false;
  out.append(text.substr(done, start - done));
  out.append(kHidden);
  done = at;
  return true;
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority of a URL begins: after "scheme:" and its slashes (libcurl takes
// one to three), else at the start (a URL without a scheme).
size_t authorityStart(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && isSchemeChar(url[i])) ++i;
  if (i == 0 || i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') return 0;
  ++i;
  while (i < url.size() && url[i] == '/') ++i;
  return i;
}

}  // namespace

std::string hideUrlCredentials(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    // In running text the authority also ends where a blank or quote begins.
    size_t end = text.find_first_of("/?#\\ \t\r\n'\"<>[]", start);
    if (end == std::string_view::npos) end = text.size();
    hideAuthorityUserInfo(text, start, end, out, done);
  }
  out.append(text.substr(done));
  return out;
}

std::string hideUrlUserInfo(std::string_view url) {
  const size_t start = authorityStart(url);
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string out;
  size_t done = 0;
  hideAuthorityUserInfo(url, start, end, out, done);
  out.append(url.substr(done));
  return out;
}

}  // namespace velmora::agent
