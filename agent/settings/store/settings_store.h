#pragma once
// The settings store file: what it is encrypted with, loading it into path-keyed
// values and saving them back. Everything else of the format is private to this
// folder (internal/).
#include <filesystem>
#include <span>
#include <string>

#include "agent/crypto/build_keys.h"
#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

// <install>/var/cache/.state, the machine's state-key file, computed on first use
// (the programs' start-up).
const std::filesystem::path& stateFilePath();

// What a store is encrypted with: the installation's store key and the machine's
// state-key file. Defaults are the process's own; tests name their own.
struct StoreKeys {
  std::filesystem::path stateFile = stateFilePath();
  std::span<const unsigned char, 32> key = storeKey();
};

// Values nested deeper than this many components are not loaded.
inline constexpr int kSettingsDepthLimit = 33;

// "/userconfig": the entry at this path and every entry below it are never saved.
const std::string& userConfigPrefix();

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

// Writes the document of the store (with the current time), encodes it and replaces
// the file atomically. Throws what failed (std::exception); the old file is then
// left as it was. The caller keeps the store from changing meanwhile.
void writeSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys = {});

// writeSettingsStore that never throws: a failure is logged with the tag
// "SETTINGS: " and returns false.
bool saveSettingsStore(const SettingsMap& store, const std::filesystem::path& file, const StoreKeys& keys = {});

// Whether the crypto library may still be used by the store code. Cleared once, by
// the crypto library's exit hook, after which every store decode and encode fails
// instead of touching a torn-down library.
bool cryptoAvailable();
// Clears the flag; registered with OPENSSL_atexit by the writable registry.
void markCryptoUnavailable();

}  // namespace velmora::agent
