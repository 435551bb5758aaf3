/*
 * Checks the build-time values by form only: the byte keys' lengths, the reporter values' UUID
 * shape, and that the integrity key parses as a 4096-bit RSA public key in PEM.
 */
#include "agent/crypto/build_keys.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "testing/patterns.h"

namespace velmora::agent {
namespace {

TEST(BuildKeys, HaveTheirFixedLengthsAndForms) {
  EXPECT_EQ(storeKey().size(), 32u);
  EXPECT_EQ(encoderDefaultKey().size(), 56u);
  const vhtest::Pattern uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  EXPECT_TRUE(uuid.matchWhole(std::string(reporterClientId())));
  EXPECT_TRUE(uuid.matchWhole(std::string(reporterApiKey())));
  // The client id and the API key must be distinct values.
  EXPECT_NE(reporterClientId(), reporterApiKey());
}

TEST(BuildKeys, StoreAndEncoderKeysDiffer) {
  // Compares the 32 store-key bytes with the first 32 bytes of the encoder key.
  EXPECT_FALSE(std::equal(storeKey().begin(), storeKey().end(), encoderDefaultKey().begin()));
}

TEST(BuildKeys, IntegrityKeyIsA4096BitRsaPublicKeyInPem) {
  const std::string_view pem = integrityVerificationKey();
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  // A read-only memory BIO over the PEM text; its length is cast to int for the call.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  // A public key of any other size fails here even when it parses as RSA.
  EXPECT_EQ(EVP_PKEY_get_bits(key), 4096);
  EVP_PKEY_free(key);
}

}  // namespace
}  // namespace velmora::agent
