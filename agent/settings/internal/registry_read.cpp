/*
 * Implements the read-only registry: its constructors load the store file once or take the values
 * given, and its lookups normalise the path and scan the in-memory map. The writable
 * implementation derives from it, moves its state across with takeOver, and wraps these lookups in
 * its lock.
 */
#include "agent/settings/internal/registry_read.h"

#include "agent/settings/store/settings_store.h"
#include "agent/settings/store_path.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {

SettingsRegistryRead::Impl::Impl(const std::string& name) : Impl(settingsStorePath(name), StoreKeys{}) {}

SettingsRegistryRead::Impl::Impl(std::filesystem::path file, const StoreKeys& storeKeys)
    : path(std::move(file)), keys(storeKeys) {
  // A failed load still keeps whatever store the loader returned. loadFailed_ records the failure
  // so that later saves refuse to overwrite the file.
  LoadedStore loaded = loadSettingsStore(path, keys);
  store = std::move(loaded.store);
  loadFailed_ = loaded.failed;
}

SettingsRegistryRead::Impl::Impl(std::filesystem::path file, const StoreKeys& storeKeys, SettingsMap values)
    : path(std::move(file)), store(std::move(values)), keys(storeKeys) {}

void SettingsRegistryRead::Impl::leaveValuesToExit() {
  // The values move into a heap map that nothing points to, so their destructors never run. The
  // map is never deleted.
  new SettingsMap(std::move(store));  // the process ends; the kernel frees it
}

SettingsRegistryRead::Impl::~Impl() = default;

void SettingsRegistryRead::Impl::takeOver(Impl& other) {
  path = std::move(other.path);
  store = std::move(other.store);
  loadFailed_ = other.loadFailed_;
  keys = other.keys;
  // The moved-from members are cleared explicitly, since a move leaves them valid but unspecified.
  other.path.clear();
  other.store.clear();
}

SettingValue SettingsRegistryRead::Impl::get(const std::string& path) const {
  const auto found = store.find(normalizeSettingPath(path));
  // A missing path gives a default SettingValue, not an error.
  return found == store.end() ? SettingValue{} : found->second;
}

std::map<std::string, SettingValue> SettingsRegistryRead::Impl::getAll(const std::string& path) const {
  const std::string parent = normalizeSettingPath(path);
  std::map<std::string, SettingValue> subtree;
  for (const auto& [key, value] : store) {
    // The result holds the entry at the path itself plus every entry that isChildPath places under
    // it.
    if (key == parent || isChildPath(parent, key)) subtree.emplace(key, value);
  }
  return subtree;
}

std::set<std::string> SettingsRegistryRead::Impl::getChildren(const std::string& path) const {
  const std::string parent = normalizeSettingPath(path);
  std::set<std::string> children;
  for (const auto& entry : store) {
    // Several entries under one child collapse into a single name in the set.
    if (isChildPath(parent, entry.first)) children.insert(childSettingName(relativeSettingPath(parent, entry.first)));
  }
  return children;
}

}  // namespace velmora::agent
