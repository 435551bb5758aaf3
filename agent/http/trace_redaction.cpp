#include "agent/http/trace_redaction.h"

#include <strings.h>

#include <array>

#include "agent/http/url_credentials.h"

namespace velmora::agent {
namespace {

constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "authorization", "proxy-authorization", "cookie", "set-cookie", "x-aws-ec2-metadata-token"};

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool isCredentialHeader(std::string_view name) {
  name = trimmed(name);
  for (std::string_view secret : kCredentialHeaders)
    if (name.size() == secret.size() && strncasecmp(name.data(), secret.data(), name.size()) == 0) return true;
  return false;
}

std::string redactTraceLine(std::string_view line) {
  // A header line "Name: value": only the name and the colon stay.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && isCredentialHeader(line.substr(0, colon))) return std::string(line.substr(0, colon + 1));

  // Header echoes inside informational text, "[name: value]".
  std::string out;
  size_t done = 0;
  for (size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
    const size_t sep = line.find(':', open);
    const size_t close = line.find(']', open);
    if (sep == std::string_view::npos || (close != std::string_view::npos && close < sep)) continue;
    if (!isCredentialHeader(line.substr(open + 1, sep - open - 1))) continue;
    out.append(line.substr(done, sep + 1 - done));
    done = close == std::string_view::npos ? line.size() : close;
    if (close == std::string_view::npos) break;
    open = close;
  }
  out.append(line.substr(done));
  return hideUrlCredentials(out);
}

}  // namespace velmora::agent
