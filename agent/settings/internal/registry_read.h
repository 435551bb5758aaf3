#pragma once
// The read-only implementation behind a registry handle: the store loaded once at
// construction and never changed, so its lookups take no lock.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "agent/settings/settings_registry.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

class SettingsRegistryRead::Impl {
 public:
  // Loads the named component's store file with the process's keys.
  explicit Impl(const std::string& name);
  // Loads the given store file with the given keys.
  Impl(std::filesystem::path file, const StoreKeys& keys);
  // Holds the values given for the store file, which is not read.
  Impl(std::filesystem::path file, const StoreKeys& keys, SettingsMap values);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  virtual SettingValue get(const std::string& path) const;
  // Visits the whole store; the result is ordered by path.
  virtual std::map<std::string, SettingValue> getAll(const std::string& path) const;
  // Visits the whole store; each child name once, in byte order.
  virtual std::set<std::string> getChildren(const std::string& path) const;

  // True when the file exists but could not be loaded.
  bool loadFailed() const { return loadFailed_; }
  // Moves the values aside, never to be freed (SettingsRegistryRead::leaveValuesToExit).
  void leaveValuesToExit();

 protected:
  // Moves the other's path, store, load state and keys here, leaving its path and
  // store empty: the writable implementation takes over the read-only one.
  void takeOver(Impl& other);

  std::filesystem::path path;
  SettingsMap store;
  bool loadFailed_ = false;  // the file exists but could not be loaded
  StoreKeys keys;            // what the store is encrypted with

  // An implementation with no file and no values, for derived implementations that
  // take over another's path and store.
  Impl() = default;
};

}  // namespace velmora::agent
