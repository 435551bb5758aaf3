#include "configure/proxy_password.h"

namespace velmora::configure {

ProxyPasswordDecoding decodeProxyPassword(const std::string&, agent::SecureBytes&) {
  // The encoded-secret decoder is not part of this build yet.
  return ProxyPasswordDecoding::DecoderMissing;
}

}  // namespace velmora::configure
