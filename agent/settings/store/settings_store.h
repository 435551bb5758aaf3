#pragma once
// Reads a settings store file into path-keyed values.
#include <filesystem>
#include <string>

#include "agent/settings/setting_value.h"
#include "agent/settings/store_keys.h"

namespace velmora::agent {

struct LoadedStore {
  SettingsMap store;
  // True when a store file that may exist could not be loaded: writing the store
  // back would replace settings that were never read.
  bool failed = false;
};

// Loads the store file: creates its directory when missing, reads one Base64 word,
// decodes and parses it, checks the schema version and walks the document. Never
// throws: a missing file gives an empty store; every fault is logged with the tag
// "SETTINGS: " and gives an empty store with failed set. A document nested deeper
// than the depth limit keeps the values above the limit, with failed set. When only
// is given, the store keeps only the value at that exact path (a lookup of one
// setting needs no more), loaded under the same rules.
LoadedStore loadSettingsStore(const std::filesystem::path& file, const StoreKeys& keys = {},
                              const std::string* only = nullptr);

}  // namespace velmora::agent
