/*
 * Builds the store's document text with the current time, encodes it with the store keys and
 * replaces the file atomically. saveSettingsStore wraps that write, logging any exception and
 * returning false so callers get a result instead of a throw.
 */
#include "agent/settings/store/settings_store.h"

#include <ctime>

#include "agent/fs/atomic_file.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/store/internal/settings_log.h"
#include "agent/settings/store/internal/store_codec.h"
#include "agent/settings/store/internal/store_document.h"

namespace velmora::agent {

void writeSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys) {
  VH_TRACE(kSettingsTag << "saving to " << file);
  // The timestamp is the seconds count std::time returns, narrowed to a 64-bit integer.
  const std::string document = settingsDocumentText(store, static_cast<int64_t>(std::time(nullptr)));
  // Marked: the tool removes what a killed save left, and only that.
  replaceFileAtomically(file, encodeSettingsText(document, keys), {.markedTemporary = true});
}

bool saveSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys) {
  try {
    writeSettingsStore(store, file, keys);
    return true;
  } catch (...) {
    logCaughtSettingsException();
    return false;
  }
}

}  // namespace velmora::agent
