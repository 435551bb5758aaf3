#pragma once
// The nested JSON document that a store's values are saved as.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/settings/setting_value.h"

namespace velmora::agent {

// "/userconfig": the entry at this path and every entry below it are never saved.
const std::string& userConfigPrefix();

// The JSON pointer of a setting path: every "~" of a name written as "~0", so that a
// name holding "~" is saved under that very name.
std::string settingJsonPointer(std::string_view path);

// The document of a store: each entry (except those at or below /userconfig) placed
// at its path, in ascending path order so that the outcome never depends on the
// map's iteration order, then the schema with the timestamp. An entry without value
// is written as null. Throws the JSON library's errors for a store that has no
// document form (a path below an entry that holds a value, an array index with a
// leading zero, ...).
nlohmann::json buildSettingsDocument(const SettingsMap& store, int64_t timestamp);

}  // namespace velmora::agent
