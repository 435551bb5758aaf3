#pragma once
// Owning handles over one component's settings store. Lookups take any path string
// and normalise it; typed getters never convert between kinds.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/settings/setting_value.h"

namespace velmora::agent {

class SettingsRegistryRead {
 public:
  class Impl;  // the read-only implementation, registry_read.h

  // Loads the named component's store (an empty name: the executable's own).
  explicit SettingsRegistryRead(const std::string& name);
  explicit SettingsRegistryRead(std::unique_ptr<Impl> implementation);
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
  std::unique_ptr<Impl> impl;
};

// The process's own registry: starts read-only and is made writable, once, on its
// first write or subscription by swapping in the writable implementation.
class SettingsRegistry : public SettingsRegistryRead {
 public:
  class Impl;  // the writable implementation, derived from SettingsRegistryRead::Impl

  explicit SettingsRegistry(const std::string& name);
  explicit SettingsRegistry(std::unique_ptr<SettingsRegistryRead::Impl> implementation);
  ~SettingsRegistry() override;

  // The writable implementation, swapped in on the first call (registry_writable.h);
  // none when the handle holds no implementation. Throws what building it throws,
  // and a later call tries again. The swap is not guarded against lookups running
  // on other threads: make the registry writable before sharing it.
  Impl* writableImpl();

  // Stores the value at the path (normalised) as one change set and announces it.
  // A string literal stores a string.
  void set(const std::string& path, bool value);
  void set(const std::string& path, int64_t value);
  void set(const std::string& path, const std::string& value);
  void set(const std::string& path, const char* value);

 protected:
  void makeWritable();
  std::once_flag writableOnce;

 private:
  void setValue(const std::string& path, SettingValue value);
};

}  // namespace velmora::agent
