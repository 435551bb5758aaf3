#include "configure/relaykey/relay_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmora::configure {
namespace {

std::string text(const agent::SecureBytes& key) { return std::string(key.begin(), key.end()); }

// The 62 characters a key is drawn from, in the order a byte's remainder by 62 picks them.
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(RelayKey, Has56CharactersOfTheAlphabet) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    const std::string key = text(makeRelayKey());
    EXPECT_EQ(key.size(), 56u);
    EXPECT_EQ(key.find_first_not_of(kAlphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 20u);
}

// A source of chosen bytes, handed out in turn and from the start again, shows the
// draw: 248 and above are never used, and below it each byte picks the character at
// its remainder by 62.
TEST(RelayKey, EachByteBelow248PicksItsCharacter) {
  std::vector<unsigned char> descending, ascending;
  for (int b = 255; b >= 0; --b) descending.push_back(static_cast<unsigned char>(b));
  for (int b = 0; b < 56; ++b) ascending.push_back(static_cast<unsigned char>(b));
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string key;
  } cases[] = {
      // The first pool of 56 bytes is 255..200: eight rejected, 48 characters from
      // 247..200, then eight from the next pool's 199..192.
      {"rejects_248_and_above", descending, "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876"},
      {"low_bytes", ascending, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst"},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    const auto source = [&](unsigned char* buffer, size_t size) {
      for (size_t i = 0; i < size; ++i) buffer[i] = c.bytes[next++ % c.bytes.size()];
      return true;
    };
    EXPECT_EQ(text(makeRelayKey(source)), c.key) << c.name;
  }
}

TEST(RelayKey, AFailingSourceFailsTheKey) {
  EXPECT_THROW(makeRelayKey([](unsigned char*, size_t) { return false; }), std::runtime_error);
}

}  // namespace
}  // namespace velmora::configure
