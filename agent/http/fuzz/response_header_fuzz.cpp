// Fuzz target: received header lines as the HTTP client's header callback parses
// them; a line with a colon gives a lower-case name and a value without the line end.
#include <algorithm>
#include <cctype>

#include "agent/http/response_header.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = vhfuzz::text(data, size);
  const auto header = velmora::agent::parseResponseHeaderLine(line);
  if (header.has_value() != (line.find(':') != std::string_view::npos)) vhfuzz::fail("a header line was misread");
  if (!header) return 0;
  if (std::any_of(header->first.begin(), header->first.end(), [](unsigned char c) { return std::isupper(c); })) {
    vhfuzz::fail("a header name kept upper-case letters");
  }
  if (!header->second.empty() && std::isspace(static_cast<unsigned char>(header->second.back()))) {
    vhfuzz::fail("a header value kept its line end");
  }
  return 0;
}
