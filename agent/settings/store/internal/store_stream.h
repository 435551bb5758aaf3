#pragma once
// Reads a store document straight from the JSON parser's events into path-keyed
// values, without building the document first.
#include <string>
#include <string_view>

#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

enum class StreamedStore {
  Complete,
  ValuesDropped,  // values lay beyond the depth limit and were not stored
  // The outcome depends on the parsed document: an object repeats a member name (the
  // document keeps the last member of that name), or two values land at one path
  // after an object listed its names out of order (the walk takes names in order and
  // keeps the first value). The caller walks the document instead.
  NeedsDocument,
};

// Parses the JSON text strictly and stores its values into map exactly as walking
// the parsed document with flattenSettings from "/" would, for every document whose
// objects repeat no member name, in any member order. Checks the schema version as
// checkSchemaVersion does. When only is given, only the value at that exact path is
// stored. Throws std::runtime_error for a syntax error (its byte position, not the
// text around it, which is decrypted store content), and what the schema check
// throws.
StreamedStore streamSettings(std::string_view json, SettingsMap& map, const std::string* only = nullptr);

// The error of a syntax error at the given byte.
std::string settingsSyntaxError(std::size_t byte);

}  // namespace velmora::agent
