#pragma once
// Writes a store's values back to its file.
#include <filesystem>

#include "agent/settings/setting_value.h"
#include "agent/settings/store_keys.h"

namespace velmora::agent {

// Writes the document of the store (settingsDocumentText, with the current time),
// encodes it and replaces the file atomically. Throws what failed (std::exception);
// the old file is then left as it was. The caller keeps the store from changing
// meanwhile.
void writeSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys = {});

// writeSettingsStore that never throws: a failure is logged with the tag
// "SETTINGS: " and returns false.
bool saveSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys = {});

}  // namespace velmora::agent
