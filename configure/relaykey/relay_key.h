#pragma once
// --configure-quilleth: a new shared key for the product's relay component.
#include <cstddef>
#include <functional>

#include "agent/crypto/secure_allocator.h"

namespace velmora::configure {

inline constexpr size_t kRelayKeyLength = 56;
inline constexpr char kRelayKeyAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Fills buffer with bytes from a cryptographically secure source; false when it fails.
using RandomSource = std::function<bool(unsigned char* buffer, size_t size)>;
bool secureRandomBytes(unsigned char* buffer, size_t size);

// A key of 56 characters, each drawn uniformly from the alphabet: random bytes
// beyond the largest multiple of 62 are rejected, so no character is likelier than
// another. Throws std::runtime_error when the source fails.
agent::SecureBytes makeRelayKey(const RandomSource& random = secureRandomBytes);

}  // namespace velmora::configure
