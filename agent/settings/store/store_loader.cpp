#include "agent/settings/store/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/fs/file_text.h"
#include "agent/fs/path_walk.h"
#include "agent/host/byte_scan.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/store/internal/settings_log.h"
#include "agent/settings/store/internal/store_codec.h"
#include "agent/settings/store/internal/store_flatten.h"
#include "agent/settings/store/internal/store_schema.h"
#include "agent/settings/store/internal/store_stream.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] void throwFilesystemError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Whether path names something, reached by the walk; false when it is missing (as
// ENOENT or ENOTDIR on the way say); throws for any other failure.
bool entryExists(const fs::path& path) {
  struct stat st {};
  if (holdEntry(path, st)) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  throwFilesystemError("status", path, error);
}

// The store's folder is made by the walk: a link planted on the way is not made through.
void verifyCreatePath(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty() || entryExists(parent)) return;
  VH_DEBUG(kSettingsTag << "verifyCreatePath parent folder does not exists " << parent << ", try to create it");
  if (!makeFolders(parent)) throwFilesystemError("cannot create directories", parent, errno);
}

// The library's own message quotes the text around the error, which is decrypted
// store content; only the position is reported.
json parseStoreDocument(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw std::runtime_error(settingsSyntaxError(e.byte));
  }
}

// The first whitespace-delimited word, as a stream reads one: leading white space is
// skipped and the word ends at the first white space.
std::string_view firstWord(std::string_view text) {
  const auto start = std::find_if_not(text.begin(), text.end(), isAsciiSpace);
  const std::string_view rest = text.substr(static_cast<std::size_t>(start - text.begin()));
  return rest.substr(0, findAsciiSpace(rest));
}

// Fills the store from the JSON text; false when values beyond the depth limit were
// dropped. A document the events alone cannot settle is parsed and walked whole.
bool fillStore(SettingsMap& store, const std::string& text, const std::string* only) {
  switch (streamSettings(text, store, only)) {
    case StreamedStore::Complete:
      return true;
    case StreamedStore::ValuesDropped:
      return false;
    case StreamedStore::NeedsDocument:
      break;
  }
  store.clear();
  const json document = parseStoreDocument(text);
  checkSchemaVersion(document);
  if (only == nullptr) return flattenSettings(store, document, "/", 0);
  SettingsMap all;
  const bool complete = flattenSettings(all, document, "/", 0);
  if (const auto found = all.find(*only); found != all.end()) store.try_emplace(*only, std::move(found->second));
  return complete;
}

bool fileMayExist(const fs::path& file) {
  struct stat st {};
  return holdEntry(file, st) || (errno != ENOENT && errno != ENOTDIR);
}
}  // namespace

LoadedStore loadSettingsStore(const fs::path& file, const StoreKeys& keys, const std::string* only) {
  LoadedStore loaded;
  VH_DEBUG(kSettingsTag << "settings file is " << file);
  VH_DEBUG(kSettingsTag << "verifyCreatePath for file " << file);
  try {
    verifyCreatePath(file);
    VH_DEBUG(kSettingsTag << "loading from " << file);
    if (!entryExists(file)) {
      VH_DEBUG(kSettingsTag << "the source file does not exist");
      return loaded;
    }
    std::string jsonText;
    {
      // Read only as a regular file: a FIFO in its place would hang the program.
      std::string text;
      if (!readBoundedFile(file, text)) throw std::runtime_error("failed to open " + file.string());
      jsonText = decodeSettingsText(firstWord(text), keys);
    }
    if (!fillStore(loaded.store, jsonText, only)) {
      // The values read stay readable, but a save would drop the deeper ones.
      VH_ERROR(kSettingsTag << "failed to parse the settings JSON");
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
