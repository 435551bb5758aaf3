#pragma once
// Debian's tinyproxy in the foreground on 127.0.0.1, with basic authentication and
// no port restriction, so a CONNECT tunnel reaches a test server's port.
#include <memory>
#include <string>

#include "testing/background_process.h"
#include "testing/temp_tree.h"

namespace vhtest {

class TinyProxy {
 public:
  TinyProxy(const std::string& user, const std::string& password);
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace vhtest
