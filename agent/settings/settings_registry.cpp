/*
 * Forwards each lookup of SettingsRegistryRead to its Impl when one is held, and otherwise returns
 * an empty result, so a handle without an implementation finds nothing and reports no load
 * failure. The typed getters go through getTyped, which accepts a value only when its variant
 * holds exactly the requested type. The SettingsRegistry constructors only hand their arguments to
 * the base, so each registry starts out with the read-only implementation.
 */
#include "agent/settings/settings_registry.h"

#include <variant>

#include "agent/settings/internal/registry_read.h"

namespace velmora::agent {
namespace {
// There is no conversion between kinds: getBool on a path holding an int64_t returns false and
// leaves out as it was.
template <typename T>
bool getTyped(const SettingsRegistryRead& registry, const std::string& path, T& out) {
  const SettingValue value = registry.get(path);
  // This check must come first: an absent value's variant holds a boolean false, so without it
  // getBool on a missing path would return true with out set to false.
  if (value.isNull) return false;
  const T* held = std::get_if<T>(&value.value);
  if (held == nullptr) return false;
  out = *held;
  return true;
}
}  // namespace

SettingsRegistryRead::SettingsRegistryRead(const std::string& name) : impl(std::make_unique<Impl>(name)) {}
SettingsRegistryRead::SettingsRegistryRead(std::filesystem::path file, const StoreKeys& keys)
    : impl(std::make_unique<Impl>(std::move(file), keys)) {}
SettingsRegistryRead::SettingsRegistryRead(std::filesystem::path file, const StoreKeys& keys, SettingsMap values)
    : impl(std::make_unique<Impl>(std::move(file), keys, std::move(values))) {}
SettingsRegistryRead::SettingsRegistryRead(std::unique_ptr<Impl> implementation) : impl(std::move(implementation)) {}
SettingsRegistryRead::~SettingsRegistryRead() = default;

SettingValue SettingsRegistryRead::get(const std::string& path) const {
  return impl ? impl->get(path) : SettingValue{};
}

std::map<std::string, SettingValue> SettingsRegistryRead::getAll(const std::string& path) const {
  return impl ? impl->getAll(path) : std::map<std::string, SettingValue>{};
}

std::set<std::string> SettingsRegistryRead::getChildren(const std::string& path) const {
  return impl ? impl->getChildren(path) : std::set<std::string>{};
}

bool SettingsRegistryRead::getString(const std::string& path, std::string& out) const {
  return getTyped(*this, path, out);
}
bool SettingsRegistryRead::getBool(const std::string& path, bool& out) const { return getTyped(*this, path, out); }
bool SettingsRegistryRead::getNumber(const std::string& path, int64_t& out) const { return getTyped(*this, path, out); }

// False when the handle holds no implementation, since nothing was loaded.
bool SettingsRegistryRead::loadFailed() const { return impl && impl->loadFailed(); }

void SettingsRegistryRead::leaveValuesToExit() {
  if (impl) impl->leaveValuesToExit();
}

SettingsRegistry::SettingsRegistry(const std::string& name) : SettingsRegistryRead(name) {}
SettingsRegistry::SettingsRegistry(std::filesystem::path file, const StoreKeys& keys)
    : SettingsRegistryRead(std::move(file), keys) {}
SettingsRegistry::SettingsRegistry(std::filesystem::path file, const StoreKeys& keys, SettingsMap values)
    : SettingsRegistryRead(std::move(file), keys, std::move(values)) {}
SettingsRegistry::SettingsRegistry(std::unique_ptr<SettingsRegistryRead::Impl> implementation)
    : SettingsRegistryRead(std::move(implementation)) {}
SettingsRegistry::~SettingsRegistry() = default;

}  // namespace velmora::agent
