#pragma once
// A process's view of its cloud settings (the keys below /global/cloud of its own
// registry), kept current through a change subscription; a derived class hears of
// every change through onSettingsChanged.
#include <memory>
#include <string>

#include "agent/settings/registry_access.h"
#include "agent/settings/settings_registry.h"

namespace velmora::agent {

class CloudSettings {
 public:
  struct ProxySettings {
    bool enabled = false;
    std::string server;  // host:port
    std::string user;
    std::string password;  // as stored
    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
  };
  struct Settings {
    bool autoConnect = false;
    bool criticalProtection = false;
    bool securityFeedback = false;
    bool fileSamples = false;
    bool allowFilesSubmission = false;
    std::string cloudInstance;
    ProxySettings proxy;
    friend bool operator==(const Settings&, const Settings&) = default;
  };
  class Impl;

  // Subscribes to changes at or below /global/cloud of the registry, then reads the
  // settings once without notifying. Throws what the subscription throws.
  explicit CloudSettings(SettingsRegistry& registry = getOwnSettingsRegistry(""));
  virtual ~CloudSettings();
  CloudSettings(const CloudSettings&) = delete;
  CloudSettings& operator=(const CloudSettings&) = delete;

  // Called, outside the settings lock, with the new settings after a change that
  // altered at least one of them.
  virtual void onSettingsChanged(const Settings& settings);

  // A copy of the current settings.
  Settings settings() const;

 protected:
  // Ends the subscription, so no change reaches a derived object being torn down.
  void stopWatching();

 private:
  std::unique_ptr<Impl> impl;
};

// Fills the settings from the registry's /global/cloud keys; a key that is absent or
// of another kind leaves its member as it was. With the proxy disabled, its server,
// user and password are not read.
void readCloudSettings(const SettingsRegistryRead& registry, CloudSettings::Settings& settings);

// "<host without scheme>:<port>": the port when the value is an integer within
// 0..65535, else 8080. The scheme is everything up to and including the first "://".
std::string proxyServerAddress(std::string host, const SettingValue& port);

}  // namespace velmora::agent
