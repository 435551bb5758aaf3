#include "agent/http/tls_settings.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent {
namespace {

void initSslOnce() {
  static std::once_flag once;
  std::call_once(once,
                 [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

}  // namespace

std::string chooseCaBundle(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates)
    if (access(path.c_str(), F_OK) == 0) return path;
  return {};
}

const std::string& caBundlePath() {
  static const std::string path = chooseCaBundle({caBundleCandidates.begin(), caBundleCandidates.end()});
  return path;
}

const std::set<std::string>& allowedTlsCiphers() {
  static const std::set<std::string> names = {
      "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", "DHE-RSA-AES256-GCM-SHA384",
      "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES128-GCM-SHA256",
      "ECDHE-RSA-AES128-GCM-SHA256",   "DHE-RSA-AES128-GCM-SHA256",
  };
  return names;
}

std::string computeTlsCipherList(const std::set<std::string>& allowed) {
  initSslOnce();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  STACK_OF(SSL_CIPHER)* ciphers = context ? SSL_CTX_get_ciphers(context.get()) : nullptr;
  if (ciphers == nullptr) {
    VH_DEBUG(kCiphersTag << "could not get ssl_ctx");
    return {};
  }
  std::string list;
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    const char* name = SSL_CIPHER_get_name(cipher);
    const char* standard = SSL_CIPHER_standard_name(cipher);
    if (name == nullptr || *name == '\0') continue;
    if (allowed.count(name) == 0 && (standard == nullptr || allowed.count(standard) == 0)) continue;
    if (!list.empty()) list += ':';
    list += name;
  }
  VH_DEBUG(kCiphersTag << "ciphers: " << list);
  return list;
}

std::string tlsCipherList() {
  static std::mutex mutex;
  static std::string cached;
  {
    std::lock_guard lock(mutex);
    if (!cached.empty()) return cached;
  }
  // Computed outside the lock: two first callers compute the same text.
  std::string list = computeTlsCipherList(allowedTlsCiphers());
  std::lock_guard lock(mutex);
  if (!list.empty()) cached = list;
  return list;
}

}  // namespace velmora::agent
