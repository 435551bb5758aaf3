#include "configure/proxy_password.h"

#include <iostream>

namespace velmora::configure {

bool decodeProxyPassword(const std::string&, agent::SecureBytes&) {
  // The encoded-secret decoder is not part of this build yet.
  std::cerr << "--proxy-password is not available in this build\n";
  return false;
}

}  // namespace velmora::configure
