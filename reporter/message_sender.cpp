#include "reporter/message_sender.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "agent/crypto/encoders.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent::kelvo {
namespace {

// The request record carries a 32-bit length. The parameter is 64 bits wide, so the
// check also compiles warning-free where size_t has 32 bits (and is then always true).
bool fitsInUint32(uint64_t length) { return length <= UINT32_MAX; }

constexpr uint32_t kRequestTimeout = 10000;
constexpr uint32_t kRequestPriority = 1;

// "<code> | <the library's text for it>", nothing after the separator without a text.
std::string describe(const CirraneApi& api, int code) {
  const char* text = api.vhcirrane_text(code);
  return std::to_string(code) + " | " + (text != nullptr ? text : "");
}

std::string serverName(const SettingsRegistryRead& daemon, const std::string& defaultServer) {
  std::string instance;
  daemon.getString("/global/cloud/cloudInstance", instance);
  if (instance.empty() || instance == "global" || instance == "<default>") return defaultServer;
  return instance + "." + defaultServer;
}

}  // namespace

std::optional<CloudSettings::Settings> installerProxySettings(const SettingsRegistryRead& daemon) {
  if (!daemon.get("/global/cloud/proxy").isNull) return std::nullopt;
  std::string server;
  if (!daemon.getString("/global/installer/proxy/server", server) || server.empty()) return std::nullopt;
  CloudSettings::Settings settings;
  settings.proxy.enabled = true;
  settings.proxy.server = proxyServerAddress(server, daemon.get("/global/installer/proxy/port"));
  daemon.getString("/global/installer/proxy/user", settings.proxy.user);
  daemon.getString("/global/installer/proxy/password", settings.proxy.password);
  if (!settings.proxy.user.empty() && !settings.proxy.password.empty()) {
    SecureBytes clear;
    // A text such as "====" passes the Base64 step without yielding a byte: the output
    // then holds only its NUL, which is no password either.
    if (!BlowFish::decode(settings.proxy.password, clear) || clear.size() <= 1) {
      VH_ERROR(kMessageSendTag << "Failed to decrypt proxy password");
      return std::nullopt;
    }
    settings.proxy.password.assign(clear.begin(), std::find(clear.begin(), clear.end(), 0));
  }
  return settings;
}

MessageSenderImpl::MessageSenderImpl(SenderSetup setup, SettingsRegistry& ownRegistry)
    : CloudSettings(ownRegistry), setup_(std::move(setup)) {}

MessageSenderImpl::~MessageSenderImpl() {
  // No change may reach the library while it is being released.
  stopWatching();
  if (context_ != nullptr) api_->vhcirrane_uninit(context_);
  api_.reset();
}

void MessageSenderImpl::init() {
  CirraneApiPtr api = loadCirraneApi(setup_.candidates);
  if (!api) {
    VH_ERROR(kMessageSendTag << "vhcirrane_load failed");
    return;
  }
  api_ = std::move(api);
  VH_INFO(kMessageSendTag << "qorva library loaded at address 0x" << std::hex << qorvaLoadAddress());

  const SettingsRegistryRead& daemon = setup_.daemonRegistry();
  const std::string server = serverName(daemon, setup_.defaultServer);
  if (const int code = api_->vhcirrane_set_option(nullptr, VHCIRRANE_OPT_SERVER_NAME, server.c_str())) {
    VH_ERROR(kMessageSendTag << "QORVALib->set_option VHCIRRANE_OPT_SERVER_NAME returned " << describe(*api_, code));
    return;
  }
  if (const int code = api_->vhcirrane_set_option(nullptr, VHCIRRANE_OPT_USE_SSL, 1)) {
    VH_ERROR(kMessageSendTag << "QORVALib->set_option VHCIRRANE_OPT_USE_SSL returned " << describe(*api_, code));
    return;
  }
  if (const int code = api_->vhcirrane_set_option(nullptr, VHCIRRANE_OPT_CLIENT_ID, setup_.clientId.c_str())) {
    VH_ERROR(kMessageSendTag << "QORVALib->set_option VHCIRRANE_OPT_CLIENT_ID returned " << describe(*api_, code));
  }

  if (std::optional<Settings> installer = installerProxySettings(daemon)) {
    setProxy(*installer);
    OPENSSL_cleanse(installer->proxy.password.data(), installer->proxy.password.size());
  } else {
    setProxy(settings());
  }

  void* context = nullptr;
  if (const int code = api_->vhcirrane_init(&context)) {
    VH_ERROR(kMessageSendTag << "QORVALib->init returned " << describe(*api_, code));
    return;
  }
  if (context == nullptr) {
    VH_ERROR(kMessageSendTag << "context is NULL after QORVALib->init returned " << 0);
    return;
  }
  context_ = context;
  VH_INFO(kMessageSendTag << "QORVA initialization successful");

  const char* version = nullptr;
  if (const int code = api_->vhcirrane_get_option(context_, VHCIRRANE_OPT_VERSION_STRING, &version)) {
    VH_ERROR(kMessageSendTag << "QORVALib->get_option VHCIRRANE_OPT_VERSION_STRING returned " << describe(*api_, code));
  } else if (version == nullptr) {
    VH_ERROR(kMessageSendTag << "version is NULL after get_option VHCIRRANE_OPT_VERSION_STRING returned " << 0);
  } else {
    VH_INFO(kMessageSendTag << "QORVA library version: " << version);
  }
}

void MessageSenderImpl::onSettingsChanged(const Settings& settings) { setProxy(settings); }

void MessageSenderImpl::setProxy(const Settings& settings) {
  if (!api_) return;
  const ProxySettings& proxy = settings.proxy;
  const int code =
      proxy.enabled ? api_->vhcirrane_set_option(nullptr, VHCIRRANE_OPT_PROXY, proxy.server.c_str(), proxy.user.c_str(),
                                                 proxy.password.c_str())
                    : api_->vhcirrane_set_option(nullptr, VHCIRRANE_OPT_PROXY, static_cast<const char*>(nullptr),
                                                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  if (code != 0)
    VH_ERROR(kMessageSendTag << "QORVALib_->set_option VHCIRRANE_OPT_PROXY returned " << describe(*api_, code));
}

bool MessageSenderImpl::send(const std::string& request, std::string& response) {
  response.clear();
  const char* refusal = request.empty()              ? "message is empty"
                        : setup_.serviceName.empty() ? "service is empty"
                        : !api_                      ? "QORVALib is NULL"
                        : context_ == nullptr        ? "QORVACtx is NULL"
                                                     : nullptr;
  if (refusal != nullptr) {
    VH_ERROR(kMessageSendTag << refusal);
    return false;
  }
  if (!fitsInUint32(request.size())) {
    VH_ERROR(kMessageSendTag << "message is too long");
    return false;
  }
  const vhcirrane_request ask{setup_.serviceName.c_str(),
                              kRequestTimeout,
                              kRequestPriority,
                              request.data(),
                              static_cast<uint32_t>(request.size()),
                              0};
  vhcirrane_response* answer = nullptr;
  if (const int code = api_->vhcirrane_ask_json(context_, &ask, &answer)) {
    VH_ERROR(kMessageSendTag << "QORVALib->ask_json returned " << describe(*api_, code));
    return false;
  }
  if (answer == nullptr) {
    VH_ERROR(kMessageSendTag << "response is NULL after QORVALib->ask_json returned " << 0);
    return false;
  }
  bool delivered = false;
  if (answer->status != 0) {
    VH_ERROR(kMessageSendTag << "response status is " << answer->status);
  } else if (answer->no_of_a != 1) {
    VH_ERROR(kMessageSendTag << "response no_of_a is " << answer->no_of_a);
  } else {
    if (answer->answer != nullptr) response.append(static_cast<const char*>(answer->answer), answer->answer_length);
    delivered = true;
  }
  api_->vhcirrane_free_response(answer);
  return delivered;
}

}  // namespace velmora::agent::kelvo
