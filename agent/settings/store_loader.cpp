#include "agent/settings/store_loader.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "agent/host/file_text.h"
#include "agent/log/log.h"
#include "agent/settings/settings_log.h"
#include "agent/settings/store_codec.h"
#include "agent/settings/store_flatten.h"
#include "agent/settings/store_schema.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

void verifyCreatePath(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty() || fs::exists(parent)) return;
  VH_DEBUG("SETTINGS: verifyCreatePath parent folder does not exists " << parent << ", try to create it");
  fs::create_directories(parent);
}

// The library's own message quotes the text around the error, which is decrypted
// store content; only the position is reported.
json parseStoreDocument(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw std::runtime_error("syntax error in the settings JSON at byte " + std::to_string(e.byte));
  }
}

bool fileMayExist(const fs::path& file) {
  std::error_code ec;
  return fs::status(file, ec).type() != fs::file_type::not_found;
}
}  // namespace

LoadedStore loadSettingsStore(const fs::path& file, const StoreKeys& keys) {
  LoadedStore loaded;
  VH_DEBUG("SETTINGS: settings file is " << file);
  VH_DEBUG("SETTINGS: verifyCreatePath for file " << file);
  try {
    verifyCreatePath(file);
    VH_DEBUG("SETTINGS: loading from " << file);
    if (!fs::exists(file)) {
      VH_DEBUG("SETTINGS: the source file does not exist");
      return loaded;
    }
    // Read only as a regular file: a FIFO in its place would hang the program.
    std::string text;
    if (!readRegularFile(file, text)) throw std::runtime_error("failed to open " + file.string());
    std::string word;
    std::istringstream(text) >> word;

    const json document = parseStoreDocument(decodeSettingsText(word, keys));
    checkSchemaVersion(document);
    if (!flattenSettings(loaded.store, document, "/", 0)) {
      // The values read stay readable, but a save would drop the deeper ones.
      VH_ERROR("SETTINGS: failed to parse the settings JSON");
      loaded.failed = true;
    }
  } catch (...) {
    logCaughtSettingsException();
    loaded.store.clear();
    loaded.failed = fileMayExist(file);
  }
  return loaded;
}

}  // namespace velmora::agent
