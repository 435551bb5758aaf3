#pragma once
#include <string>

#include "agent/crypto/secure_allocator.h"

namespace velmora::configure {

enum class ProxyPasswordDecoding {
  Decoded,
  Failed,          // reported on standard error; the run ends with 1
  DecoderMissing,  // this build has no decoder: the actions that use the password refuse to run
};

// Decodes the encoded secret of --proxy-password into out.
ProxyPasswordDecoding decodeProxyPassword(const std::string& encoded, agent::SecureBytes& out);

// What an action that uses the password says when this build cannot decode it.
inline constexpr const char* kProxyPasswordUnavailable = "--proxy-password is not available in this build";

}  // namespace velmora::configure
