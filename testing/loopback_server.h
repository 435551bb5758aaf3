#pragma once
// testing/loopback_server.py run for one test: a scripted HTTP(S) server on
// 127.0.0.1 (or a Unix socket) that records every request it receives.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/background_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace vhtest {

struct ServerOptions {
  std::string script = "{}";     // the answer script (JSON, see the script's description)
  std::filesystem::path cert{};  // HTTPS with this certificate and the key when set
  std::filesystem::path key{};
  std::string tls12Cipher{};           // with HTTPS: TLS 1.2 only, with this one cipher
  std::filesystem::path unixSocket{};  // listen on this socket instead of a TCP port
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (compared without regard to case),
  // or "<none>".
  std::string header(const std::string& name) const;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(const ServerOptions& options = {});
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:<port><path>", https with a certificate.
  std::string url(const std::string& path) const;
  // The requests received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  TempDir dir_;
  bool https_;
  BackgroundProcess process_;
  int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost with its key, made by the
// openssl command line in dir.
struct Certificate {
  std::filesystem::path cert, key;
};
Certificate makeSelfSignedCertificate(const std::filesystem::path& dir, const std::string& name);

// Unsets libcurl's proxy variables for the life of the object, so a request of a test
// reaches the loopback server directly.
class ProxyVariablesCleared {
 public:
  ProxyVariablesCleared() {
    for (size_t i = 0; i < kNames.size(); ++i) cleared_[i] = std::make_unique<ScopedEnv>(kNames[i], std::nullopt);
  }

 private:
  static constexpr std::array<const char*, 8> kNames = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                        "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::array<std::unique_ptr<ScopedEnv>, 8> cleared_;
};

}  // namespace vhtest
