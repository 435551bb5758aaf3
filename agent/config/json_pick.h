#pragma once
// Reading a few members of a JSON text that someone else could have written, with
// memory in proportion to what is kept: the text is scanned once, event by event, and
// only the values at the wanted pointers are built, never the whole document.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::agent {

// A document over a bound of the scan: damaged, as one that is no JSON is.
class JsonOverBound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonScanBounds {
  // Values (scalars, arrays and objects alike) kept at the pointers, all together.
  std::size_t keptValues = std::size_t{1} << 16;
  // Values in the whole document.
  std::size_t documentValues = static_cast<std::size_t>(-1);
  // Bytes of any one string of the document, member names included, counted as written
  // (an escape by its characters). Checked before the scan, so that a long string is
  // never copied out of the text. Far longer than any string a component writes.
  std::size_t stringBytes = std::size_t{1} << 20;
};

// Scans text as one JSON document and returns, for each JSON pointer (RFC 6901, "/a/b"),
// the value the parsed document would hold there, or nothing when it holds none; a
// member named twice counts by its last value, as in a parsed document. Throws the
// library's parse_error, as nlohmann::json::parse does, for a text that is no JSON, and
// JsonOverBound past a bound.
std::vector<std::optional<nlohmann::json>> pickJsonValues(std::string_view text,
                                                          const std::vector<std::string>& pointers,
                                                          const JsonScanBounds& bounds = {});

// Throws as pickJsonValues does when text is no JSON, holds more than maxValues values
// or a string longer than maxStringBytes, before anything is built of it; a document
// that passes may then be parsed whole.
void checkJsonDocumentSize(std::string_view text, std::size_t maxValues, std::size_t maxStringBytes);

}  // namespace velmora::agent
