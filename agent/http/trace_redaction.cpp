#include "agent/http/trace_redaction.h"

#include <array>

#include "agent/host/ascii_text.h"
#include "agent/http/url_credentials.h"

namespace velmora::agent {
namespace {

constexpr std::array<std::string_view, 5> kCredentialHeaders = {"authorization", "proxy-authorization", "cookie",
                                                                "set-cookie", "x-aws-ec2-metadata-token"};

}  // namespace

bool isCredentialHeader(std::string_view name) {
  const std::string bare = trimChars(std::string(name), " \t");
  for (std::string_view secret : kCredentialHeaders)
    if (equalsIgnoringCase(bare, secret)) return true;
  return false;
}

std::string redactTraceLine(std::string_view line) {
  // A header line "Name: value": only the name and the colon stay.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && isCredentialHeader(line.substr(0, colon)))
    return std::string(line.substr(0, colon + 1));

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
