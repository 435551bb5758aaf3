// The cipher against two independent references: the published Blowfish test vectors
// and libcrypto's Blowfish, each with the halves of a block byte-swapped, since this
// product reads them little-endian.
#include "agent/crypto/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Reverses the bytes of each 4-byte half: the published order to this product's.
Bytes swapHalves(Bytes bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
  return bytes;
}

Bytes encryptEcb(const Bytes& key, const Bytes& plain) {
  BlowfishContext context;
  EXPECT_EQ(blowfishInit(context, key.data(), key.size()), 0);
  Bytes out(blowfishPaddedLength(plain.size()), 0xAA);
  EXPECT_EQ(blowfishEncryptEcb(context, plain.data(), out.data(), plain.size()), out.size());
  blowfishFree(context);
  return out;
}

Bytes decryptEcb(const Bytes& key, Bytes data) {
  BlowfishContext context;
  EXPECT_EQ(blowfishInit(context, key.data(), key.size()), 0);
  blowfishDecryptEcb(context, data.data(), data.data(), data.size());
  blowfishFree(context);
  return data;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// From the published table of Blowfish ECB test vectors (8-byte keys, big-endian halves).
const Vector kPublished[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
};

TEST(BlowfishCipher, PublishedVectorsWithTheHalvesByteSwapped) {
  for (const Vector& v : kPublished) {
    SCOPED_TRACE(v.key);
    const Bytes key = fromHex(v.key), plain = fromHex(v.plain), cipher = fromHex(v.cipher);
    // The product's order differs from the published one ...
    EXPECT_NE(encryptEcb(key, plain), cipher);
    // ... and swapping each half before and after gives it exactly.
    EXPECT_EQ(swapHalves(encryptEcb(key, swapHalves(plain))), cipher);
    EXPECT_EQ(swapHalves(decryptEcb(key, swapHalves(cipher))), plain);

    // The block function itself works on words, the first byte most significant.
    BlowfishContext context;
    ASSERT_EQ(blowfishInit(context, key.data(), key.size()), 0);
    uint32_t left = uint32_t{plain[0]} << 24 | uint32_t{plain[1]} << 16 | uint32_t{plain[2]} << 8 | plain[3];
    uint32_t right = uint32_t{plain[4]} << 24 | uint32_t{plain[5]} << 16 | uint32_t{plain[6]} << 8 | plain[7];
    blowfishEncryptBlock(context.sboxes, context.parray, &left, &right);
    const uint32_t expectedLeft =
        uint32_t{cipher[0]} << 24 | uint32_t{cipher[1]} << 16 | uint32_t{cipher[2]} << 8 | cipher[3];
    EXPECT_EQ(left, expectedLeft);
    blowfishFree(context);
    EXPECT_EQ(context.sboxes, nullptr);
  }
}

// libcrypto's Blowfish with the whole 56-byte key: it lives in the legacy provider.
class LibcryptoBlowfish : public testing::Test {
 protected:
  void SetUp() override {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    defaults_ = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy_ == nullptr) GTEST_SKIP() << "libcrypto's legacy provider is not installed";
  }
  void TearDown() override {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (defaults_ != nullptr) OSSL_PROVIDER_unload(defaults_);
  }
  static Bytes reference(const Bytes& key, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 8);
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_bf_ecb(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &written, plain.data(), static_cast<int>(plain.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(written));
    return out;
  }

 private:
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* defaults_ = nullptr;
};

TEST_F(LibcryptoBlowfish, AgreesForFullLengthKeysAndLongBuffers) {
  std::mt19937 random(20261215);
  for (size_t keyLength : {56u, 1u, 17u}) {
    for (size_t blocks : {1u, 3u, 16u}) {
      Bytes key(keyLength), plain(blocks * 8);
      for (auto& b : key) b = static_cast<unsigned char>(random());
      for (auto& b : plain) b = static_cast<unsigned char>(random());
      SCOPED_TRACE("key " + std::to_string(keyLength) + " bytes, " + std::to_string(blocks) + " blocks");
      const Bytes expected = reference(key, plain);
      EXPECT_EQ(swapHalves(encryptEcb(key, swapHalves(plain))), expected);
      EXPECT_EQ(swapHalves(decryptEcb(key, swapHalves(expected))), plain);
    }
  }
}

TEST(BlowfishCipher, KeyScheduleUsesOnlyTheFirst72BytesAndRepeatsShortKeys) {
  Bytes key72(72), key80(80);
  for (size_t i = 0; i < key80.size(); ++i) key80[i] = static_cast<unsigned char>(i * 13 + 5);
  std::copy(key80.begin(), key80.begin() + 72, key72.begin());
  const Bytes plain = fromHex("0011223344556677");
  EXPECT_EQ(encryptEcb(key72, plain), encryptEcb(key80, plain));
  // A key of "ab" is the same schedule as "abab".
  EXPECT_EQ(encryptEcb({'a', 'b'}, plain), encryptEcb({'a', 'b', 'a', 'b'}, plain));
  EXPECT_NE(encryptEcb({'a', 'b'}, plain), encryptEcb({'a', 'b', 'a'}, plain));
}

TEST(BlowfishCipher, EmptyKeyIsRefused) {
  BlowfishContext context;
  const unsigned char key = 1;
  EXPECT_EQ(blowfishInit(context, &key, 0), -1);
  EXPECT_EQ(context.sboxes, nullptr);
  EXPECT_EQ(context.parray, nullptr);
  EXPECT_EQ(blowfishInit(context, nullptr, 4), -1);
  velmora::agent::SecureBytes out{1, 2, 3};
  EXPECT_THROW(blowfishDecrypt({}, Bytes(8, 1), out), std::invalid_argument);
  EXPECT_TRUE(out.empty());
}

TEST(BlowfishEcb, PartialLastBlockIsZeroFilledInPlaceAndApart) {
  EXPECT_EQ(blowfishPaddedLength(0), 0u);
  EXPECT_EQ(blowfishPaddedLength(1), 8u);
  EXPECT_EQ(blowfishPaddedLength(8), 8u);
  EXPECT_EQ(blowfishPaddedLength(13), 16u);

  const Bytes key = {'k', 'e', 'y'};
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', '-', 'v', 'a', 'l'};
  Bytes padded = plain;
  padded.resize(16, 0);
  const Bytes apart = encryptEcb(key, plain);
  EXPECT_EQ(apart, encryptEcb(key, padded));

  // In place: whatever followed the input in the buffer is zeroed before encryption.
  Bytes buffer = plain;
  buffer.resize(16, 0xEE);
  BlowfishContext context;
  ASSERT_EQ(blowfishInit(context, key.data(), key.size()), 0);
  EXPECT_EQ(blowfishEncryptEcb(context, buffer.data(), buffer.data(), plain.size()), 16u);
  blowfishFree(context);
  EXPECT_EQ(buffer, apart);

  velmora::agent::SecureBytes decrypted;
  blowfishDecrypt(key, apart, decrypted);
  EXPECT_EQ(Bytes(decrypted.begin(), decrypted.end()), padded);
  // A ciphertext that is not whole blocks is zero-filled first, the output sized to match.
  blowfishDecrypt(key, Bytes(apart.begin(), apart.begin() + 11), decrypted);
  EXPECT_EQ(decrypted.size(), 16u);
  EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + 8), Bytes(padded.begin(), padded.begin() + 8));
}

}  // namespace
