#pragma once
// The encoder classes of encoded secrets. None of them is ever instantiated: the
// work is done by BlowFish's static members, the Base64 step by OpenSSL's block coder.
#include <openssl/evp.h>

#include <span>
#include <string>
#include <vector>

#include "agent/crypto/secure_allocator.h"

class OpenSSL {
 public:
  virtual ~OpenSSL();
};

class Encoder : public OpenSSL {
 public:
  ~Encoder() override;

 protected:
  EVP_MD_CTX* digestContext = nullptr;  // released by the destructor when present
};

class Base64 : public OpenSSL {
 public:
  ~Base64() override;
};

class BlowFish : public OpenSSL {
 public:
  ~BlowFish() override;

  // Decodes an encoded secret (Base64 of the Blowfish ciphertext) into output: the
  // secret, its zero fill to whole blocks and one NUL, so that read as a C text it is
  // the secret. An empty text gives an empty output (no NUL). An empty key means the
  // installation's default key. Returns false, output untouched, when the text is not
  // Base64 (white space around it aside) or the key schedule cannot be built. There
  // is no integrity check: a text made with another key decodes to other bytes.
  static bool decode(const std::string& text, velmora::agent::SecureBytes& output,
                     std::span<const unsigned char> key = {});

  // output = the Blowfish ciphertext of the input zero-filled to whole blocks; the
  // caller applies Base64. Throws std::invalid_argument for an empty key and
  // std::bad_alloc when the key schedule cannot be built; output is then empty.
  static void encode(std::span<const unsigned char> key, std::span<const unsigned char> input,
                     std::vector<unsigned char>& output);
};

// The encoded-secret text of a secret under the installation's default key (or the
// key given): BlowFish::encode, then Base64 as EVP_EncodeBlock writes it.
std::string encodeSecretText(std::span<const unsigned char> secret, std::span<const unsigned char> key = {});
