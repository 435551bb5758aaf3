/*
 * Routes registry lookups. The program's own name, or the empty name, goes to the writable own
 * registry when this code is in the program itself; any other name goes to a cache of read-only
 * registries that is guarded by a mutex and never shrinks.
 */
#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "agent/settings/internal/registry_name.h"
#include "agent/settings/registry_access.h"

namespace velmora::agent {

bool checkRegistryModule() {
  // dladdr finds the loaded file that holds getSettingsRegistry. If that is a library, its name
  // differs from the program's and the check gives false.
  static const bool registryInProgram = [] {
    Dl_info module{};
    if (::dladdr(reinterpret_cast<void*>(&getSettingsRegistry), &module) == 0 || module.dli_fname == nullptr) {
      return false;
    }
    return registryNameFromPath(module.dli_fname) == defaultRegistryName();
  }();
  return registryInProgram;
}

SettingsRegistryRead& getSettingsRegistry(const std::string& name) {
  if (checkRegistryModule() && (name.empty() || name == defaultRegistryName())) return getOwnSettingsRegistry(name);

  static std::mutex registryCacheMutex;
  static std::map<std::string, std::unique_ptr<SettingsRegistryRead>> registryCache;
  std::lock_guard lock(registryCacheMutex);
  // Entries are never erased, so returned references stay valid until exit.
  if (const auto found = registryCache.find(name); found != registryCache.end()) return *found->second;
  // Loaded with the mutex held, so each component's store is read once.
  auto registry = std::make_unique<SettingsRegistryRead>(name);
  const auto [entry, inserted] = registryCache.emplace(name, std::move(registry));
  // The find above missed while the same lock was held, so this branch is reached only if emplace
  // itself refuses.
  if (!inserted) throw std::runtime_error("failed to insert a new SettingsRegistryRead instance");
  return *entry->second;
}

}  // namespace velmora::agent
