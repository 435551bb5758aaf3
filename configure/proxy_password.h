#pragma once
#include <string>

#include "agent/crypto/secure_allocator.h"

namespace velmora::configure {

// Decodes the encoded secret of --proxy-password into out; on failure reports on
// standard error and returns false.
bool decodeProxyPassword(const std::string& encoded, agent::SecureBytes& out);

}  // namespace velmora::configure
