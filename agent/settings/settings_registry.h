#pragma once
// Owning handles over one component's settings store. Lookups take any path string
// and normalise it; typed getters never convert between kinds.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

// A change of the registry that could not be saved and was taken back.
class SettingsSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SettingsRegistryRead {
 public:
  // Loads the named component's store (an empty name: the executable's own).
  explicit SettingsRegistryRead(const std::string& name);
  // Loads the given store file with the given keys.
  SettingsRegistryRead(std::filesystem::path file, const StoreKeys& keys);
  // A registry of the given store file that holds the values given instead of the
  // file's (which is not read).
  SettingsRegistryRead(std::filesystem::path file, const StoreKeys& keys, SettingsMap values);
  virtual ~SettingsRegistryRead();
  SettingsRegistryRead(const SettingsRegistryRead&) = delete;
  SettingsRegistryRead& operator=(const SettingsRegistryRead&) = delete;

  // The stored value, or an absent one (isNull true, the boolean false).
  SettingValue get(const std::string& path) const;
  // The entry at the path and every entry below it, by path.
  std::map<std::string, SettingValue> getAll(const std::string& path) const;
  // The names of the components directly below the path.
  std::set<std::string> getChildren(const std::string& path) const;

  // True, with out assigned, only when the path holds a value of that kind.
  bool getString(const std::string& path, std::string& out) const;
  bool getBool(const std::string& path, bool& out) const;
  bool getNumber(const std::string& path, int64_t& out) const;

  // True when the store file exists but could not be loaded, so the registry shows
  // none of its settings; a save would replace them.
  bool loadFailed() const;

  // For a registry kept until the process ends: its values are moved aside and never
  // freed, so the exit does not free them one by one. The registry is then empty.
  void leaveValuesToExit();

 protected:
  class Impl;  // the read-only implementation, internal/registry_read.h
  // A handle over the given implementation (none: every lookup finds nothing).
  explicit SettingsRegistryRead(std::unique_ptr<Impl> implementation);
  std::unique_ptr<Impl> impl;
};

// The process's own registry: starts read-only and is made writable, once, on its
// first write or subscription by swapping in the writable implementation.
class SettingsRegistry : public SettingsRegistryRead {
 public:
  explicit SettingsRegistry(const std::string& name);
  SettingsRegistry(std::filesystem::path file, const StoreKeys& keys);
  SettingsRegistry(std::filesystem::path file, const StoreKeys& keys, SettingsMap values);
  ~SettingsRegistry() override;

  // Stores the value at the path (normalised) as one change set and announces it.
  // A string literal stores a string. The first write or subscription makes the
  // registry writable; that swap is not guarded against lookups running on other
  // threads: make the registry writable (requireLoaded, say) before sharing it. Every
  // write throws std::logic_error when the handle holds no implementation, and what
  // making it writable throws (a later write tries again).
  void set(const std::string& path, bool value);
  void set(const std::string& path, int64_t value);
  void set(const std::string& path, const std::string& value);
  void set(const std::string& path, const char* value);

  // Removes the path (normalised) and everything below it as one change set and
  // announces it. Throws std::out_of_range "stoi" for an index component beyond 32
  // bits, changing nothing.
  void erase(const std::string& path);

  // Throws std::runtime_error "the settings store <path> could not be loaded; it is
  // left unchanged" when the store file exists but was not (wholly) loaded: a save
  // would replace settings that were never read.
  void requireLoaded();
  // Saves the store to its file now. Throws requireLoaded's failure or
  // std::runtime_error "the settings store <path> could not be saved: <reason>"; the
  // file is then left as it was.
  void save();

  // One change saved as a transaction: stores the value at the path, or erases the
  // path and everything below it when the value is absent (isNull), then saves the
  // store. When the save fails, what the change could touch (the path's subtree; for
  // an array index, the array, whose later elements moved) is put back as it was,
  // without notifications, and SettingsSaveError carries save's failure. Throws
  // before changing anything: requireLoaded's failure, std::invalid_argument
  // "refusing to erase the whole settings store <path>: the setting path is empty"
  // for an erase of "/", and what set and erase refuse.
  void saveChange(const std::string& path, const SettingValue& value);

 protected:
  explicit SettingsRegistry(std::unique_ptr<SettingsRegistryRead::Impl> implementation);

 private:
  class Impl;  // the writable implementation, internal/registry_writable.h
  // The library's own code reaches the writable implementation through it.
  friend class RegistryWriteAccess;

  // The writable implementation, swapped in by makeWritable on the first call.
  Impl* writableImpl();
  void makeWritable();
  void setValue(const std::string& path, SettingValue value);
  std::once_flag writableOnce;
};

}  // namespace velmora::agent
