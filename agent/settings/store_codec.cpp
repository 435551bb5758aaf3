#include "agent/settings/store_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "agent/crypto/secure_allocator.h"
#include "agent/settings/crypto_state.h"

namespace velmora::agent {
namespace {
constexpr const char* kDecodeFailed = "failed to decode the string";
constexpr const char* kEncodeFailed = "failed to encode the string";
constexpr std::size_t kBufferSize = 32;  // room for the cipher's key and IV
constexpr std::size_t kBlockSize = 16;

struct StepFailed : std::exception {};
void require(bool ok) {
  if (!ok) throw StepFailed{};
}

// One AES-256-CBC context set up with the store key and the state-key IV; the key
// and IV buffers are wiped and the context freed however the work ends.
class StoreCipher {
 public:
  StoreCipher(const StoreKeys& keys, bool encrypt) : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    const int enc = encrypt ? 1 : 0;
    require(ctx_ != nullptr);
    require(EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, nullptr, nullptr, enc) == 1);
    require(EVP_CIPHER_CTX_key_length(ctx_.get()) <= static_cast<int>(kBufferSize));
    require(EVP_CIPHER_CTX_iv_length(ctx_.get()) <= static_cast<int>(kBufferSize));
    std::copy(keys.key.begin(), keys.key.end(), key_.begin());
    require(readStateFile(iv_, keys.stateFile));
    require(EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key_.data(), iv_.data(), enc) == 1);
  }
  ~StoreCipher() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
  }
  StoreCipher(const StoreCipher&) = delete;
  StoreCipher& operator=(const StoreCipher&) = delete;

  // Runs the cipher over input, padding included; the output is wiped when freed.
  SecureBytes run(const unsigned char* input, std::size_t size) {
    SecureBytes output(size + kBlockSize);
    output.resize(runInto(input, size, output.data()));
    return output;
  }

  // Decrypts the bytes in place (the plaintext is never longer) and drops the padding.
  void decryptInPlace(SecureBytes& bytes) { bytes.resize(runInto(bytes.data(), bytes.size(), bytes.data())); }

 private:
  std::size_t runInto(const unsigned char* input, std::size_t size, unsigned char* output) {
    int part = 0;
    require(size <= static_cast<std::size_t>(INT32_MAX - kBlockSize));
    require(EVP_CipherUpdate(ctx_.get(), output, &part, input, static_cast<int>(size)) == 1);
    const int total = part;
    require(EVP_CipherFinal_ex(ctx_.get(), output + total, &part) == 1);
    return static_cast<std::size_t>(total + part);
  }

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
  std::array<unsigned char, kBufferSize> key_{};
  std::array<unsigned char, kBufferSize> iv_{};
};

std::string decode(std::string_view text, const StoreKeys& keys) {
  require(cryptoAvailable());
  require(text.size() % 4 == 0 && text.size() <= static_cast<std::size_t>(INT32_MAX));
  StoreCipher cipher(keys, false);
  SecureBytes bytes(text.size() / 4 * 3);  // the ciphertext, then the plaintext in its place
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  require(decoded >= 1);
  // The decoder counts the bytes that "=" stands for; whole cipher blocks hold none.
  bytes.resize(bytes.size() / kBlockSize * kBlockSize);
  cipher.decryptInPlace(bytes);
  const auto end = std::find(bytes.begin(), bytes.end(), '\0');
  return std::string(bytes.begin(), end);
}

std::string encode(std::string_view json, const StoreKeys& keys) {
  SecureBytes plain(json.begin(), json.end());
  plain.push_back('\0');
  require(cryptoAvailable());
  StoreCipher cipher(keys, true);
  const SecureBytes ciphertext = cipher.run(plain.data(), plain.size());
  std::string text((ciphertext.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), ciphertext.data(),
                                     static_cast<int>(ciphertext.size()));
  require(length >= 0);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Every fault of the work, whatever its kind, is reported with the one message.
template <typename Work>
std::string failingWith(const char* message, Work work) {
  try {
    return work();
  } catch (const std::exception&) {
    throw std::runtime_error(message);
  }
}

}  // namespace

std::string decodeSettingsText(std::string_view text, const StoreKeys& keys) {
  return failingWith(kDecodeFailed, [&] { return decode(text, keys); });
}

std::string encodeSettingsText(std::string_view json, const StoreKeys& keys) {
  return failingWith(kEncodeFailed, [&] { return encode(json, keys); });
}

}  // namespace velmora::agent
