#pragma once
// One received header line ("Name: value\r\n") as the HTTP client keeps it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::agent {

// The lower-case name before the first colon and the value after it with trailing
// white space (the line end) removed; none for a line without a colon (the status
// line, the blank line ending the headers).
std::optional<std::pair<std::string, std::string>> parseResponseHeaderLine(std::string_view line);

}  // namespace velmora::agent
