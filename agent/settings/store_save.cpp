/*
 * Saves a store in one pass. It builds the document with the current time, dumps it compactly,
 * encodes it with the keys and replaces the file atomically.
 */
#include "agent/settings/store_save.h"

#include <ctime>

#include "agent/host/atomic_file.h"
#include "agent/log/log.h"
#include "agent/settings/settings_log.h"
#include "agent/settings/store_codec.h"
#include "agent/settings/store_document.h"

namespace velmora::agent {

bool saveSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys) {
  try {
    VH_TRACE("SETTINGS: saving to " << file);
    const nlohmann::json document = buildSettingsDocument(store, static_cast<int64_t>(std::time(nullptr)));
    replaceFileAtomically(file, encodeSettingsText(document.dump(), keys));
    return true;
  } catch (...) {
    logCaughtSettingsException();
    return false;
  }
}

}  // namespace velmora::agent
