#include "configure/transfer/proxy_password.h"

#include <algorithm>
#include <iostream>

#include "agent/crypto/encoders.h"

namespace velmora::configure {

bool decodeProxyPassword(const std::string& encoded, agent::SecureBytes& out, std::ostream& err) {
  if (!BlowFish::decode(encoded, out)) {
    err << "failed to decode the password\n";
    return false;
  }
  // The password is the decoded text up to its first zero byte (its zero fill and
  // the terminating NUL follow it); the bytes cut off stay in the buffer's storage,
  // which is wiped when released.
  out.resize(static_cast<size_t>(std::find(out.begin(), out.end(), 0) - out.begin()));
  return true;
}

}  // namespace velmora::configure
