#pragma once
// Delivery of a request through the cloud client library: binds the library, sets its
// process-wide options (server, TLS, client id, proxy), creates a context, sends one
// request at a time and tears all of it down at the end.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/crypto/build_keys.h"
#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"
#include "reporter/cirrane_api.h"
#include "reporter/cloud_settings.h"
#include "reporter/product_info.h"
#include "reporter/reporter_globals.h"

namespace velmora::agent::kelvo {

// What the sender takes from the process; tests give their own.
struct SenderSetup {
  std::vector<LibraryCandidate> candidates = defaultLibraryCandidates();
  std::string defaultServer = std::string(defaultCloudServer());
  std::string clientId = std::string(reporterClientId());
  std::string serviceName = kelvoServiceName;
  // The main daemon's registry, read for the cloud instance and the proxy.
  std::function<const SettingsRegistryRead&()> daemonRegistry = []() -> const SettingsRegistryRead& {
    return getSettingsRegistry(agent::kDaemonStoreName);
  };
};

class MessageSenderImpl : public CloudSettings {
 public:
  explicit MessageSenderImpl(SenderSetup setup = {}, SettingsRegistry& ownRegistry = getOwnSettingsRegistry(""));
  ~MessageSenderImpl() override;

  // Binds the library, sets the options and creates the context, logging every
  // failure; send() reports a missing library or context. Throws when the daemon's
  // registry cannot be read.
  void init();

  // True only when the service answered with status 0 and exactly one answer, whose
  // bytes are then in response.
  bool send(const std::string& request, std::string& response);

  // Sets the library's proxy option from the settings' proxy part.
  void onSettingsChanged(const Settings& settings) override;

 private:
  void setProxy(const Settings& settings);

  SenderSetup setup_;
  CirraneApiPtr api_;
  void* context_ = nullptr;
};

// The installer's proxy from the daemon's registry, used when nothing is stored at
// exactly /global/cloud/proxy and /global/installer/proxy/server is not empty; its
// password (when a user goes with it) is decoded from an encoded secret. None when
// not used or when the password does not decode or decodes to no byte at all
// ("Failed to decrypt proxy password").
std::optional<CloudSettings::Settings> installerProxySettings(const SettingsRegistryRead& daemon);

}  // namespace velmora::agent::kelvo
