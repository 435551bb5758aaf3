#pragma once
#include <iosfwd>
#include <string>

#include "agent/crypto/secure_allocator.h"

namespace velmora::configure {

// Decodes an encoded secret (a proxy password) under the default key into out: the
// password's bytes up to its first zero byte, without a terminator; an empty text
// gives an empty password. On failure reports "failed to decode the password" on
// err and returns false.
bool decodeProxyPassword(const std::string& encoded, agent::SecureBytes& out, std::ostream& err);

}  // namespace velmora::configure
