/*
 * SettingChangeNotification holds a LegacyChangeNotification through its Impl pointer. The legacy
 * object subscribes on construction, using itself as the key and the normalized path. On
 * destruction it releases the connection, unsubscribes itself and then drops the connection.
 */
#include "agent/settings/change_notification.h"

#include <memory>

#include "agent/settings/internal/registry_writable.h"
#include "agent/settings/registry_access.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {

// Delegates to the registry form with getOwnSettingsRegistry("").
SettingChangeNotification::SettingChangeNotification(const std::string& path, Callback callback)
    : SettingChangeNotification(getOwnSettingsRegistry(""), path, std::move(callback)) {}

SettingChangeNotification::SettingChangeNotification(SettingsRegistry& registry, const std::string& path,
                                                     Callback callback)
    : impl(std::make_unique<LegacyChangeNotification>(registry, path, std::move(callback))) {}

// Destroying impl runs the legacy destructor, which ends the subscription.
SettingChangeNotification::~SettingChangeNotification() = default;

SettingChangeNotification::LegacyChangeNotification::LegacyChangeNotification(SettingsRegistry& registry,
                                                                              const std::string& path,
                                                                              Callback callback)
    : registry_(registry) {
  // this is the subscription's key, which the destructor passes to unsubscribe.
  connection =
      RegistryWriteAccess::writable(registry_).subscribe(this, normalizeSettingPath(path), std::move(callback));
}

SettingChangeNotification::LegacyChangeNotification::~LegacyChangeNotification() {
  // Released before the registry lock is taken, so an emission running on another
  // thread is never waited for.
  connection->release();
  // Runs after release, so the registry no longer reaches the callback through this connection.
  RegistryWriteAccess::writable(registry_).unsubscribe(this);
  connection.reset();
}

}  // namespace velmora::agent
