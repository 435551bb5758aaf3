#pragma once
// A live subscription to the changes at or below a setting path of the process's
// own registry; destroying it unsubscribes.
#include <functional>
#include <memory>
#include <string>

#include "agent/settings/connection.h"
#include "agent/settings/settings_registry.h"
#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

// At most this many paths are watched per registry.
inline constexpr std::size_t kMaxWatchedPaths = 512;

class SettingChangeNotification {
 public:
  using Callback = std::function<void(const std::string& path, const SettingValue& value)>;

  class Impl {
   public:
    virtual ~Impl() = default;
  };
  class LegacyChangeNotification;

  // Subscribes on the own registry (getOwnSettingsRegistry("")), making it writable.
  // Throws std::runtime_error "too many observers" once 512 paths are watched.
  SettingChangeNotification(const std::string& path, Callback callback);
  // The same on the given registry.
  SettingChangeNotification(SettingsRegistry& registry, const std::string& path, Callback callback);
  ~SettingChangeNotification();

 private:
  std::unique_ptr<Impl> impl;
};

class SettingChangeNotification::LegacyChangeNotification : public SettingChangeNotification::Impl {
 public:
  LegacyChangeNotification(SettingsRegistry& registry, const std::string& path, Callback callback);
  ~LegacyChangeNotification() override;

 private:
  SettingsRegistry& registry_;
  std::unique_ptr<vh::Connection<void(const std::string&, const SettingValue&)>> connection;
};

}  // namespace velmora::agent
