/*
 * Builds relay keys by rejection sampling: whole pools of random bytes are drawn until enough
 * bytes fall in the unbiased range, and each accepted byte picks the alphabet character at its
 * remainder by the alphabet size.
 */
#include "configure/relaykey/relay_key.h"

#include <climits>
#include <stdexcept>

#include <openssl/rand.h>

namespace velmora::configure {
namespace {

constexpr size_t kAlphabetSize = sizeof kRelayKeyAlphabet - 1;
// Bytes from this value up would favour the first characters of the alphabet.
constexpr unsigned kRejectFrom = 256 / kAlphabetSize * kAlphabetSize;

}  // namespace

bool secureRandomBytes(unsigned char* buffer, size_t size) {
  // RAND_bytes takes an int, so a size above INT_MAX fails here and is never truncated.
  return size <= static_cast<size_t>(INT_MAX) && RAND_bytes(buffer, static_cast<int>(size)) == 1;
}

agent::SecureBytes makeRelayKey(const RandomSource& random) {
  agent::SecureBytes key;
  key.reserve(kRelayKeyLength);
  agent::SecureBytes pool(kRelayKeyLength);
  while (key.size() < kRelayKeyLength) {
    if (!random(pool.data(), pool.size())) throw std::runtime_error("cannot obtain random bytes for the relay key");
    for (unsigned char byte : pool) {
      // Bytes left over once the key is full are skipped, and a new pool is drawn only while the
      // key is short. For example, byte 63 gives 63 % 62 = 1 and picks the alphabet's second
      // character.
      if (byte >= kRejectFrom || key.size() == kRelayKeyLength) continue;
      key.push_back(static_cast<unsigned char>(kRelayKeyAlphabet[byte % kAlphabetSize]));
    }
  }
  return key;
}

}  // namespace velmora::configure
