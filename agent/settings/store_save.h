#pragma once
// Writes a store's values back to its file.
#include <filesystem>

#include "agent/settings/setting_value.h"
#include "agent/settings/store_keys.h"

namespace velmora::agent {

// Builds the document of the store (buildSettingsDocument, with the current time),
// serialises it compactly, encodes it and replaces the file atomically. Never
// throws: a failure is logged with the tag "SETTINGS: ", leaves the old file as it
// was and returns false. The caller keeps the store from changing meanwhile.
bool saveSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys = {});

}  // namespace velmora::agent
