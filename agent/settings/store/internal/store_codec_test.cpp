// The store text against an independent coder, the openssl command line.
#include "agent/settings/store/internal/store_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "agent/crypto/build_keys.h"
#include "agent/settings/store/internal/crypto_state.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using storetest::StoreFiles;

// Returns the message of the runtime_error the decode throws, or "(no failure)" so that a decode
// that wrongly succeeds shows in the comparison.
std::string decodeError(const std::string& text, const StoreKeys& keys) {
  try {
    decodeSettingsText(text, keys);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no failure)";
}

class StoreCodec : public testing::Test {
 protected:
  StoreFiles files_;
};

// The plaintext (JSON and its zero byte) decides the cipher length and so the
// Base64 ending: 16 bytes end in "==", 32 in "=", 48 in none.
TEST_F(StoreCodec, MatchesOpensslForEveryBase64Ending) {
  struct Case {
    const char* name;
    std::string json;
    const char* ending;
  } cases[] = {
      {"one_block", R"({"a":1})", "=="},
      {"two_blocks", R"({"a":{"b":"xyz"}})", "="},
      {"three_blocks", R"({"abc":{"def":"ghijklmnopq"},"r":true})", ""},
      {"full_padding_block", R"({"k":"xxxxxxx"})", "="},  // 16 bytes: padding fills a block of its own
  };
  for (const Case& c : cases) {
    // The zero byte is appended by hand, because encodeSettingsText adds its own. Example:
    // "one_block" is 7 bytes plus the zero, padded to 16 bytes, which gives 24 Base64 characters
    // ending in "==". Likewise {"k":"xxxxxxx"} is 15 bytes plus the zero, so padding takes a whole
    // second block, and 32 bytes end in "=".
    const std::string reference = files_.opensslEncrypt(c.json + '\0');
    const std::string ours = encodeSettingsText(c.json, files_.keys());
    EXPECT_EQ(ours, reference) << c.name;
    // Counts the "=" characters after the last other character of the reference text.
    const std::size_t padding = reference.size() - 1 - reference.find_last_not_of('=');
    EXPECT_EQ(padding, std::strlen(c.ending)) << c.name << ": " << reference;
    EXPECT_EQ(files_.opensslDecrypt(ours), c.json + '\0') << c.name;
    EXPECT_EQ(decodeSettingsText(reference, files_.keys()), c.json) << c.name;
  }
}

// Long texts are encoded piece by piece: texts ending on either side of a piece's
// end, and over several pieces, give the one line openssl gives.
TEST_F(StoreCodec, LongTextsMatchOpenssl) {
  for (const std::size_t size :
       {kSettingsCodecPiece - 1, kSettingsCodecPiece, kSettingsCodecPiece + 1, 3 * kSettingsCodecPiece + 17}) {
    std::string json = "{\"a\":\"";
    // Fills from the prefix up to two bytes short of size, so the closing quote and brace make the
    // text exactly size long.
    for (std::size_t i = json.size(); i + 2 < size; ++i) json += static_cast<char>('a' + i * 7 % 26);
    json += "\"}";
    ASSERT_EQ(json.size(), size);
    const std::string ours = encodeSettingsText(json, files_.keys());
    EXPECT_EQ(ours, files_.opensslEncrypt(json + '\0')) << size;
    EXPECT_EQ(decodeSettingsText(ours, files_.keys()), json) << size;
  }
}

TEST_F(StoreCodec, UsesTheInstallationKeyByDefault) {
  // Only the state file is given, so the key the codec uses is the member's default, which must
  // equal storeKey().
  StoreKeys keys{files_.stateFile()};  // the key member keeps its default
  const std::string json = R"({"schema":{"version":1}})";
  EXPECT_EQ(encodeSettingsText(json, keys), files_.opensslEncrypt(json + '\0', false, storeKey()));
}

TEST_F(StoreCodec, TextEndsAtTheFirstZeroByte) {
  struct Case {
    const char* name;
    std::string plaintext;
    std::string json;
  } cases[] = {
      {"no_zero_byte", R"({"a":1})", R"({"a":1})"},
      {"bytes_after_zero", std::string(R"({"a":1})") + '\0' + "junk", R"({"a":1})"},
      {"only_zero", std::string(1, '\0'), ""},
  };
  for (const Case& c : cases) {
    // The plaintext is encrypted exactly as given, with no added zero byte. The decoder keeps all
    // of it when it has no zero byte, and cuts it at the first one otherwise.
    EXPECT_EQ(decodeSettingsText(files_.opensslEncrypt(c.plaintext), files_.keys()), c.json) << c.name;
  }
}

TEST_F(StoreCodec, RefusesDamagedTexts) {
  const std::string good =
      files_.opensslEncrypt(std::string(R"({"abc":{"def":"ghijklmnopq"},"r":true,"s":"tuvwxyz0123456789"})") + '\0');
  const std::string wrapped = files_.opensslEncrypt(
      std::string(R"({"abc":{"def":"ghijklmnopq"},"r":true,"s":"tuvwxyz0123456789"})") + '\0', true);
  // The wrapped form must really hold line breaks, otherwise that case would test the one-line
  // text again.
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  std::array<unsigned char, 32> otherKey = storetest::kTestKey;
  // Flips one bit of the test key.
  otherKey[0] ^= 1;
  struct Case {
    const char* name;
    std::string text;
    StoreKeys keys;
  } cases[] = {
      {"empty", "", files_.keys()},
      {"length_not_multiple_of_4", good.substr(0, good.size() - 1), files_.keys()},
      {"not_base64", std::string(good.size() - 4, '*') + "AAAA", files_.keys()},
      {"less_than_a_block", "AAAA", files_.keys()},
      {"cut_after_first_block", good.substr(0, 24), files_.keys()},
      {"wrapped_at_64_columns", wrapped, files_.keys()},
      {"first_line_of_wrapped", wrapped.substr(0, 64), files_.keys()},
      {"other_key", good, files_.keys(otherKey)},
      {"missing_state_file", good, StoreKeys{files_.cache() / "missing/.state", storetest::kTestKey}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeError(c.text, c.keys), "failed to decode the string") << c.name;
}

TEST_F(StoreCodec, ShortStateFileFailsBothDirections) {
  // A 20-byte state file is shorter than 32 bytes, so readStateFile fails when the cipher is
  // built, in both directions.
  files_.dir().write("var/cache/.state", std::string(20, 's'), 0600);
  EXPECT_EQ(decodeError(files_.opensslEncrypt("{}"), files_.keys()), "failed to decode the string");
  // The inner catch checks the message, then rethrows so EXPECT_THROW still sees the
  // std::runtime_error.
  EXPECT_THROW(
      {
        try {
          encodeSettingsText("{}", files_.keys());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "failed to encode the string");
          throw;
        }
      },
      std::runtime_error);
}

// The flag goes only one way, so this runs in a child process.
TEST_F(StoreCodec, RefusesToWorkOnceTheCryptoLibraryHasShutDown) {
  // The text is made before the child marks the library unavailable.
  const std::string text = encodeSettingsText("{}", files_.keys());
  // The block runs in a child process and exits 0 only if decode and encode both refused with
  // their own messages and cryptoAvailable reports false.
  EXPECT_EXIT(
      {
        markCryptoUnavailable();
        bool refused = decodeError(text, files_.keys()) == "failed to decode the string";
        try {
          encodeSettingsText("{}", files_.keys());
          refused = false;
        } catch (const std::runtime_error& e) {
          refused = refused && std::string(e.what()) == "failed to encode the string";
        }
        std::exit(refused && !cryptoAvailable() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The parent's flag is unaffected by the child's call.
  EXPECT_TRUE(cryptoAvailable());
}

}  // namespace
}  // namespace velmora::agent
