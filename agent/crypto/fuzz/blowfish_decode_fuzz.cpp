// Fuzz target: BlowFish::decode of any text under any key (the first byte gives the
// key's length, the key follows), and the round trip of the same bytes as a secret.
#include <algorithm>
#include <span>
#include <string>

#include "agent/crypto/encoders.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t keyLength = std::min<size_t>(data[0] % 80, size - 1);
  const std::span<const unsigned char> key(data + 1, keyLength);
  const std::span<const unsigned char> rest(data + 1 + keyLength, size - 1 - keyLength);
  const std::string text(rest.begin(), rest.end());

  velmora::agent::SecureBytes output;
  if (BlowFish::decode(text, output, key) && !output.empty() && (output.size() % 8 != 1 || output.back() != 0)) {
    vhfuzz::fail("a decoded secret is not whole blocks and one zero byte");
  }
  if (rest.empty()) return 0;
  velmora::agent::SecureBytes secret;
  if (!BlowFish::decode(encodeSecretText(rest, key), secret, key)) vhfuzz::fail("an encoded secret did not decode");
  if (secret.size() < rest.size() || !std::equal(rest.begin(), rest.end(), secret.begin())) {
    vhfuzz::fail("an encoded secret decoded to other bytes");
  }
  return 0;
}
