#include "agent/settings/change_notification.h"

#include <mutex>
#include <stdexcept>

#include "agent/settings/registry_access.h"
#include "agent/settings/registry_writable.h"
#include "agent/settings/setting_path.h"

namespace velmora::agent {

SettingChangeNotification::SettingChangeNotification(const std::string& path, Callback callback)
    : SettingChangeNotification(getOwnSettingsRegistry(""), path, std::move(callback)) {}

SettingChangeNotification::SettingChangeNotification(SettingsRegistry& registry, const std::string& path,
                                                     Callback callback)
    : impl(std::make_unique<LegacyChangeNotification>(registry, path, std::move(callback))) {}

SettingChangeNotification::~SettingChangeNotification() = default;

SettingChangeNotification::LegacyChangeNotification::LegacyChangeNotification(SettingsRegistry& registry,
                                                                              const std::string& path,
                                                                              Callback callback)
    : registry_(registry) {
  SettingsRegistry::Impl* writable = registry_.writableImpl();
  const std::string key = normalizeSettingPath(path);
  std::unique_lock exclusive(writable->lock);
  if (writable->changeSignals.size() >= kMaxWatchedPaths) throw std::runtime_error("too many observers");
  const auto entry = writable->changeSignals.try_emplace(key).first;
  writable->subscriptions.emplace(this, entry);
  ++entry->second.useCount;
  try {
    connection = std::make_unique<vh::Connection<void(const std::string&, const SettingValue&)>>(
        entry->second.signal, std::move(callback));
  } catch (...) {
    writable->subscriptions.erase(this);
    if (--entry->second.useCount == 0) writable->changeSignals.erase(entry);
    throw;
  }
}

SettingChangeNotification::LegacyChangeNotification::~LegacyChangeNotification() {
  // Released before the registry lock is taken, so an emission running on another
  // thread is never waited for.
  connection->release();
  SettingsRegistry::Impl* writable = registry_.writableImpl();
  {
    std::unique_lock exclusive(writable->lock);
    if (const auto found = writable->subscriptions.find(this); found != writable->subscriptions.end()) {
      if (--found->second->second.useCount == 0) writable->changeSignals.erase(found->second);
      writable->subscriptions.erase(found);
    }
  }
  connection.reset();
}

}  // namespace velmora::agent
