/*
 * Out-of-line destructors of the encoder classes; only Encoder's releases anything.
 */
#include "agent/crypto/encoders.h"

OpenSSL::~OpenSSL() = default;

Encoder::~Encoder() {
  if (digestContext != nullptr) EVP_MD_CTX_free(digestContext);
}

Base64::~Base64() = default;

BlowFish::~BlowFish() = default;
