#include "configure/transfer/proxy_string.h"

#include <openssl/crypto.h>

#include <climits>
#include <optional>
#include <ostream>

#include "agent/http/curl_library.h"
#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"
#include "configure/action/result_output.h"
#include "configure/transfer/proxy_password.h"

namespace velmora::configure {
namespace {

constexpr char kEnabledPath[] = "/modules/update/scheduled/proxy/enabled";
constexpr char kHostPath[] = "/modules/update/scheduled/proxy/host";
constexpr char kUserPath[] = "/modules/update/scheduled/proxy/user";
constexpr char kPasswordPath[] = "/modules/update/scheduled/proxy/password";
constexpr char kSchemeSeparator[] = "://";
constexpr char kServerRequired[] = "--proxy-server option is required\n";
constexpr char kUserRequired[] = "--proxy-user option is required\n";

// Overwrites a text that held a secret before its memory is released.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The proxy as the command line, and then the store, give it.
struct ProxyParts {
  std::string server;
  std::string user;
  const agent::SecureBytes* password = nullptr;  // decoded, from the command line
  std::optional<WipedText> storedPassword;       // encoded, from the store
  bool hasPassword() const { return storedPassword ? !storedPassword->text.empty() : !password->empty(); }
};

std::optional<std::string> storedString(const SettingLookup& lookup, const char* path) {
  const agent::SettingValue value = lookup(path);
  if (value.isNull || value.value.index() != 2) return std::nullopt;
  return std::get<std::string>(value.value);
}

void applyUpdateProxySettings(const SettingLookup& lookup, ProxyParts& parts) {
  const agent::SettingValue enabled = lookup(kEnabledPath);
  if (enabled.isNull || enabled.value.index() != 0 || !std::get<bool>(enabled.value)) return;
  if (auto host = storedString(lookup, kHostPath)) parts.server = std::move(*host);
  if (auto user = storedString(lookup, kUserPath)) parts.user = std::move(*user);
  if (auto password = storedString(lookup, kPasswordPath)) parts.storedPassword.emplace().text = std::move(*password);
}

WipedText encodedBytes(const unsigned char* data, std::size_t size) {
  return WipedText{urlEncode(reinterpret_cast<const char*>(data), size)};
}

}  // namespace

std::string urlEncode(const char* text, std::size_t length) {
  if (length > static_cast<std::size_t>(INT_MAX)) return {};
  char* escaped = agent::curl().easyEscape(nullptr, text, static_cast<int>(length));
  if (escaped == nullptr) return {};
  std::string result(escaped);
  // The escaped text may be a password: leave no copy in libcurl's freed memory.
  OPENSSL_cleanse(escaped, result.size());
  agent::curl().freeMemory(escaped);
  return result;
}

agent::SettingValue readDaemonSetting(const std::string& path) {
  return agent::getSettingsRegistry(agent::kDaemonStoreName).get(path);
}

int printProxyString(const ToolOptions& options, const ToolStreams& streams, const SettingLookup& lookup) {
  std::ostream& out = streams.out;
  std::ostream& err = streams.err;
  ProxyParts parts{options.proxyServer, options.proxyUser, &options.proxyPassword, std::nullopt};
  if (parts.server.empty()) applyUpdateProxySettings(lookup, parts);
  if (parts.server.empty()) {
    err << kServerRequired;
    return 1;
  }
  if (const std::size_t scheme = parts.server.find(kSchemeSeparator); scheme != std::string::npos) {
    parts.server.erase(0, scheme + sizeof kSchemeSeparator - 1);
  }
  if (parts.user.empty() && !parts.hasPassword()) return printResult(out, err, "http://" + parts.server + '\n') ? 0 : 1;
  if (parts.user.empty()) {
    err << kUserRequired;
    return 1;
  }
  WipedText line{"http://" + urlEncode(parts.user.data(), parts.user.size())};
  if (parts.hasPassword()) {
    agent::SecureBytes decoded;
    if (parts.storedPassword && !decodeProxyPassword(parts.storedPassword->text, decoded, err)) return 1;
    const agent::SecureBytes& password = parts.storedPassword ? decoded : *parts.password;
    const WipedText encoded = encodedBytes(password.data(), password.size());
    line.text.reserve(line.text.size() + encoded.text.size() + parts.server.size() + 3);
    line.text += ':';
    line.text += encoded.text;
  }
  line.text += '@';
  line.text += parts.server;
  line.text += '\n';
  return printResult(out, err, line.text) ? 0 : 1;
}

int handleProxyString(const ToolOptions& options, const ToolStreams& streams) {
  return printProxyString(options, streams);
}

}  // namespace velmora::configure
