// Encoded secrets: the format's edge cases, and secrets made by libcrypto's Blowfish
// (halves byte-swapped) with OpenSSL's Base64 coder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "agent/crypto/blowfish.h"
#include "agent/crypto/build_keys.h"
#include "agent/crypto/encoders.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velmora::agent::SecureBytes;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The secret, its zero fill to whole blocks and the NUL that decode appends.
Bytes plaintextOf(const std::string& secret) {
  Bytes out = bytesOf(secret);
  out.resize(blowfishPaddedLength(out.size()), 0);
  out.push_back(0);
  return out;
}

Bytes decoded(const std::string& text, std::span<const unsigned char> key = {}) {
  SecureBytes out{'x'};
  EXPECT_TRUE(BlowFish::decode(text, out, key)) << text;
  return Bytes(out.begin(), out.end());
}

TEST(EncodedSecret, RefusedTextsLeaveTheOutputUntouched) {
  for (const std::string& text : std::vector<std::string>{"abc", "ab-d", "abcde", "ab\x01z", "a b c d e"}) {
    SecureBytes out{'k', 'e', 'p', 't'};
    EXPECT_FALSE(BlowFish::decode(text, out)) << text;
    EXPECT_EQ(std::string(out.begin(), out.end()), "kept");
  }
}

TEST(EncodedSecret, EmptyAndFillOnlyTexts) {
  EXPECT_EQ(decoded(""), Bytes{});  // no NUL either
  EXPECT_EQ(decoded("===="), Bytes{0});
}

TEST(EncodedSecret, LengthsOfCiphertextAndText) {
  struct Case {
    size_t secret, cipher, text;
  } cases[] = {{5, 8, 12}, {8, 8, 12}, {9, 16, 24}, {56, 56, 76}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a secret of " << c.secret << " bytes");
    const Bytes secret(c.secret, 'p');
    Bytes cipher{1, 2, 3};
    BlowFish::encode(velmora::agent::encoderDefaultKey(), secret, cipher);
    EXPECT_EQ(cipher.size(), c.cipher) << c.secret;
    const std::string text = encodeSecretText(secret);
    EXPECT_EQ(text.size(), c.text) << c.secret;
    if (c.secret == 5 || c.secret == 56) {
      EXPECT_TRUE(text.ends_with("=") && !text.ends_with("==")) << text;
    }
  }
}

TEST(EncodedSecret, RoundTripsUnderTheDefaultAndAnOwnKey) {
  const Bytes ownKey = bytesOf("another key of some length");
  for (const std::string& secret :
       std::vector<std::string>{"p", "pa55:word", "exactly8", "a secret of sixteen!", std::string(56, 'z')}) {
    EXPECT_EQ(decoded(encodeSecretText(bytesOf(secret))), plaintextOf(secret));
    // The empty key of decode is the default key that encoding was given explicitly.
    std::vector<unsigned char> cipher;
    BlowFish::encode(velmora::agent::encoderDefaultKey(), bytesOf(secret), cipher);
    EXPECT_EQ(encodeSecretText(bytesOf(secret)),
              encodeSecretText(bytesOf(secret), velmora::agent::encoderDefaultKey()));
    const std::string own = encodeSecretText(bytesOf(secret), ownKey);
    EXPECT_NE(own, encodeSecretText(bytesOf(secret)));
    EXPECT_EQ(decoded(own, ownKey), plaintextOf(secret));
    // No integrity check: the wrong key still decodes, to other bytes.
    EXPECT_NE(decoded(own), plaintextOf(secret));
  }
}

// White space after the "=" fill is ignored by the Base64 decoder and must not count:
// an 8-byte secret keeps one block, not a spurious second one.
TEST(EncodedSecret, WhiteSpaceAroundTheTextIsNotCounted) {
  const std::string secret = "exactly8";
  const std::string text = encodeSecretText(bytesOf(secret));
  ASSERT_TRUE(text.ends_with("="));
  for (const std::string& wrapped : {text + "\n", text + " \r\n", text + "\t", "  " + text, "  " + text + "\n\n"}) {
    EXPECT_EQ(decoded(wrapped), plaintextOf(secret)) << wrapped;
  }
}

TEST(EncodedSecret, EncodeRefusesAnEmptyKeyWithoutOutput) {
  std::vector<unsigned char> out{9, 9};
  EXPECT_THROW(BlowFish::encode({}, bytesOf("secret"), out), std::invalid_argument);
  EXPECT_TRUE(out.empty());
}

// A secret made without this code: libcrypto's Blowfish under the full 56-byte default
// key over the byte-swapped halves, then OpenSSL's Base64.
TEST(EncodedSecret, DecodesSecretsMadeByLibcrypto) {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr) GTEST_SKIP() << "libcrypto's legacy provider is not installed";
  const auto key = velmora::agent::encoderDefaultKey();
  for (const std::string& secret : std::vector<std::string>{"hunter2", "proxy password with spaces", "exactly8"}) {
    Bytes plain = bytesOf(secret);
    plain.resize(blowfishPaddedLength(plain.size()), 0);
    for (size_t i = 0; i < plain.size(); i += 4) std::reverse(plain.begin() + i, plain.begin() + i + 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes cipher(plain.size() + 8);
    int written = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_bf_ecb(), nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 56), 1);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &written, plain.data(), static_cast<int>(plain.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(static_cast<size_t>(written));
    for (size_t i = 0; i < cipher.size(); i += 4) std::reverse(cipher.begin() + i, cipher.begin() + i + 4);
    std::string text((cipher.size() + 2) / 3 * 4 + 1, '\0');
    text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(),
                                                    static_cast<int>(cipher.size()))));
    EXPECT_EQ(text, encodeSecretText(bytesOf(secret))) << secret;
    EXPECT_EQ(decoded(text), plaintextOf(secret)) << secret;
  }
  OSSL_PROVIDER_unload(legacy);
  if (defaults != nullptr) OSSL_PROVIDER_unload(defaults);
}

}  // namespace
