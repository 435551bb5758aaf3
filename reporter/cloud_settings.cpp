/*
 * Keeps a copy of the /global/cloud settings current. The constructor builds an Impl whose
 * listener forwards to the virtual onSettingsChanged, then subscribes and reads once. Each
 * notification re-reads every key into a fresh Settings under the mutex and compares it with the
 * stored copy. Only when they differ does it store the new copy and call the listener, after
 * releasing the lock. readCloudSettings and proxyServerAddress do the key reading and the
 * host:port building.
 */
#include "reporter/cloud_settings.h"

#include <functional>
#include <mutex>

#include "agent/settings/change_notification.h"

namespace velmora::agent {
namespace {
constexpr const char* kCloudRoot = "/global/cloud";
// Used whenever the stored port is absent, not an integer or outside 0..65535.
constexpr uint64_t kDefaultProxyPort = 8080;
}  // namespace

class CloudSettings::Impl {
 public:
  Impl(SettingsRegistry& registry, std::function<void(const Settings&)> listener)
      : registry_(registry), listener_(std::move(listener)) {}

  // The subscription callback: re-reads everything and tells the listener when
  // anything differs.
  void onSettingChanged(const std::string&, const SettingValue&) {
    // Starting from defaults means a key that vanished or changed kind reads back as its default
    // rather than keeping the old value.
    Settings fresh;
    {
      std::lock_guard lock(mutex_);
      readCloudSettings(registry_, fresh);
      if (fresh == current_) return;
      current_ = fresh;
    }
    // Called after the lock is released, so a listener that calls settings() does not block on
    // mutex_ it would otherwise still hold.
    listener_(fresh);
  }

  void subscribe() {
    subscription_ = std::make_unique<SettingChangeNotification>(
        registry_, kCloudRoot,
        [this](const std::string& path, const SettingValue& value) { onSettingChanged(path, value); });
    // This first read fills current_ directly and never calls the listener.
    readCloudSettings(registry_, current_);
  }
  void unsubscribe() { subscription_.reset(); }

  Settings current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  SettingsRegistry& registry_;
  Settings current_;
  mutable std::mutex mutex_;
  std::function<void(const Settings&)> listener_;
  std::unique_ptr<SettingChangeNotification> subscription_;
};

// The lambda captures this and dispatches through the virtual onSettingsChanged, so a derived
// override receives each differing change.
CloudSettings::CloudSettings(SettingsRegistry& registry)
    : impl(std::make_unique<Impl>(registry, [this](const Settings& s) { onSettingsChanged(s); })) {
  impl->subscribe();
}

CloudSettings::~CloudSettings() = default;

void CloudSettings::onSettingsChanged(const Settings&) {}

CloudSettings::Settings CloudSettings::settings() const { return impl->current(); }

void CloudSettings::stopWatching() { impl->unsubscribe(); }

std::string proxyServerAddress(std::string host, const SettingValue& port) {
  if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  uint64_t number = kDefaultProxyPort;
  if (!port.isNull && std::holds_alternative<int64_t>(port.value)) {
    // A negative value such as -1 becomes a huge unsigned number here and so falls back to 8080,
    // as 70000 does.
    const auto value = static_cast<uint64_t>(std::get<int64_t>(port.value));
    if (value <= 65535) number = value;
  }
  return host + ":" + std::to_string(number);
}

void readCloudSettings(const SettingsRegistryRead& registry, CloudSettings::Settings& settings) {
  registry.getBool("/global/cloud/autoConnect", settings.autoConnect);
  registry.getBool("/global/cloud/criticalProtection", settings.criticalProtection);
  registry.getBool("/global/cloud/securityFeedback", settings.securityFeedback);
  registry.getBool("/global/cloud/fileSamples", settings.fileSamples);
  registry.getBool("/global/cloud/allowFilesSubmission", settings.allowFilesSubmission);
  registry.getString("/global/cloud/cloudInstance", settings.cloudInstance);
  registry.getBool("/global/cloud/proxy/enabled", settings.proxy.enabled);
  // With the proxy disabled, server, user and password keep what the caller's Settings held; the
  // subscription passes a fresh one, so they stay empty.
  if (!settings.proxy.enabled) return;
  std::string host;
  registry.getString("/global/cloud/proxy/host", host);
  settings.proxy.server = proxyServerAddress(host, registry.get("/global/cloud/proxy/port"));
  registry.getString("/global/cloud/proxy/username", settings.proxy.user);
  registry.getString("/global/cloud/proxy/password", settings.proxy.password);
}

}  // namespace velmora::agent
