#include "agent/http/response_header.h"

#include "agent/host/ascii_text.h"

namespace velmora::agent {

std::optional<std::pair<std::string, std::string>> parseResponseHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string name = asciiLower(std::string(line.substr(0, colon)));
  std::string_view value = line.substr(colon + 1);
  const size_t last = value.find_last_not_of(" \t\r\n\f\v");
  value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
  return std::pair{std::move(name), std::string(value)};
}

}  // namespace velmora::agent
