#include "agent/settings/change_notification.h"

#include <mutex>
#include <stdexcept>

#include "agent/settings/internal/registry_writable.h"
#include "agent/settings/registry_access.h"
#include "agent/settings/value/setting_path.h"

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
  connection = registry_.writableImpl()->subscribe(this, normalizeSettingPath(path), std::move(callback));
}

SettingChangeNotification::LegacyChangeNotification::~LegacyChangeNotification() {
  // Released before the registry lock is taken, so an emission running on another
  // thread is never waited for.
  connection->release();
  registry_.writableImpl()->unsubscribe(this);
  connection.reset();
}

std::unique_ptr<SettingsRegistry::Impl::ChangeConnection> SettingsRegistry::Impl::subscribe(const void* owner,
                                                                                            const std::string& key,
                                                                                            ChangeCallback callback) {
  std::unique_lock exclusive(lock);
  if (changeSignals.size() >= kMaxWatchedPaths) throw std::runtime_error("too many observers");
  const auto entry = changeSignals.try_emplace(key).first;
  subscriptions.emplace(owner, entry);
  ++entry->second.useCount;
  try {
    return std::make_unique<ChangeConnection>(entry->second.signal, std::move(callback));
  } catch (...) {
    subscriptions.erase(owner);
    if (--entry->second.useCount == 0) changeSignals.erase(entry);
    throw;
  }
}

void SettingsRegistry::Impl::unsubscribe(const void* owner) {
  std::unique_lock exclusive(lock);
  if (const auto found = subscriptions.find(owner); found != subscriptions.end()) {
    if (--found->second->second.useCount == 0) changeSignals.erase(found->second);
    subscriptions.erase(found);
  }
}

int32_t SettingsRegistry::Impl::watchCount(const std::string& key) const {
  std::shared_lock shared(lock);
  const auto found = changeSignals.find(key);
  return found == changeSignals.end() ? 0 : found->second.useCount;
}

std::size_t SettingsRegistry::Impl::watchedPathCount() const {
  std::shared_lock shared(lock);
  return changeSignals.size();
}

std::size_t SettingsRegistry::Impl::subscriptionCount() const {
  std::shared_lock shared(lock);
  return subscriptions.size();
}

}  // namespace velmora::agent
