#include "configure/relaykey/relay_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::configure {
namespace {

std::string text(const agent::SecureBytes& key) { return std::string(key.begin(), key.end()); }

TEST(RelayKey, Has56CharactersOfTheAlphabet) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    const std::string key = text(makeRelayKey());
    EXPECT_EQ(key.size(), 56u);
    EXPECT_EQ(key.find_first_not_of(kRelayKeyAlphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 20u);
}

// A source of chosen bytes shows the rejection: 248 and above are never used, and
// below it each byte maps to its remainder by 62.
TEST(RelayKey, RejectsBytesThatWouldBiasTheDraw) {
  std::vector<unsigned char> bytes;
  for (int round = 0; round < 2; ++round)
    for (int b = 255; b >= 0; --b) bytes.push_back(static_cast<unsigned char>(b));
  size_t next = 0;
  const auto source = [&](unsigned char* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) buffer[i] = bytes[next++ % bytes.size()];
    return true;
  };
  // The first pool of 56 bytes is 255..200: eight rejected, 48 characters from 247..200.
  const std::string key = text(makeRelayKey(source));
  std::string expected;
  for (int b = 247; b >= 200; --b) expected.push_back(kRelayKeyAlphabet[b % 62]);
  for (int b = 199; b >= 192; --b) expected.push_back(kRelayKeyAlphabet[b % 62]);
  EXPECT_EQ(key, expected);
}

TEST(RelayKey, AFailingSourceFailsTheKey) {
  EXPECT_THROW(makeRelayKey([](unsigned char*, size_t) { return false; }), std::runtime_error);
}

}  // namespace
}  // namespace velmora::configure
