#pragma once
// The nested JSON document that a store's values are saved as.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/settings/setting_value.h"

namespace velmora::agent {

// "/userconfig": the entry at this path and every entry below it are never saved.
const std::string& userConfigPrefix();

// An array is padded with at most this many nulls: an index far beyond the elements
// held would grow the store without bound.
inline constexpr std::size_t kMaxArrayPadding = 1024;

// The document of a store: each entry (except those at or below /userconfig) placed
// at its path, in ascending path order so that the outcome never depends on the
// map's iteration order, then the schema with the timestamp. Names are used as they
// stand. A node whose children are all array indices (decimal, no leading zero) or
// "-" (append) is an array; any other node, the top level included, is an object,
// which the loader reads back as the same paths. An entry without value is written
// as null. Throws std::runtime_error, before building anything, for a store that has
// no document form the loader reads back: a path below an entry that holds a value,
// an empty component, a value at "/", a path deeper than the loader's depth limit, or
// an array that would be padded with more than kMaxArrayPadding nulls.
nlohmann::json buildSettingsDocument(const SettingsMap& store, int64_t timestamp);

}  // namespace velmora::agent
