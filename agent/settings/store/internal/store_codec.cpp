#include "agent/settings/store/internal/store_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "agent/settings/store/internal/crypto_state.h"
#include "agent/settings/store/internal/state_file.h"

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

  // Decrypts the bytes in place (the plaintext is never longer) and drops the padding.
  template <typename Bytes>
  void decryptInPlace(Bytes& bytes) {
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    std::size_t size = update(data, bytes.size(), data);
    size += finish(data + size);
    bytes.resize(size);
  }

  // Runs the cipher over more input; output has room for size plus one block. The
  // bytes written: whole blocks only.
  std::size_t update(const unsigned char* input, std::size_t size, unsigned char* output) {
    int part = 0;
    require(size <= static_cast<std::size_t>(INT32_MAX - kBlockSize));
    require(EVP_CipherUpdate(ctx_.get(), output, &part, input, static_cast<int>(size)) == 1);
    return static_cast<std::size_t>(part);
  }
  // The last block, padded when encrypting, checked and dropped when decrypting.
  std::size_t finish(unsigned char* output) {
    int part = 0;
    require(EVP_CipherFinal_ex(ctx_.get(), output, &part) == 1);
    return static_cast<std::size_t>(part);
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
  std::array<unsigned char, kBufferSize> key_{};
  std::array<unsigned char, kBufferSize> iv_{};
};

std::string decode(std::string_view text, const StoreKeys& keys) {
  require(cryptoAvailable());
  require(text.size() % 4 == 0 && text.size() <= static_cast<std::size_t>(INT32_MAX));
  StoreCipher cipher(keys, false);
  // The ciphertext, then the plaintext in its place: one buffer the size of the text.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  require(decoded >= 1);
  // The decoder counts the bytes that "=" stands for; whole cipher blocks hold none.
  bytes.resize(bytes.size() / kBlockSize * kBlockSize);
  cipher.decryptInPlace(bytes);
  bytes.resize(std::min(bytes.find('\0'), bytes.size()));
  return bytes;
}

// Base64 of the ciphertext as it comes, in pieces of whole 3-byte groups, so only one
// piece of ciphertext and none of the plaintext is ever copied.
class Base64Writer {
 public:
  explicit Base64Writer(std::size_t plainSize) { text_.reserve((plainSize + kBlockSize + 2) / 3 * 4 + 1); }

  // Room for size more bytes of ciphertext.
  unsigned char* room(std::size_t size) {
    pending_.resize(held_ + size);
    return pending_.data() + held_;
  }
  // Takes the bytes written into room; all of them when last.
  void wrote(std::size_t size, bool last = false) {
    held_ += size;
    const std::size_t ready = last ? held_ : held_ / 3 * 3;
    const std::size_t at = text_.size();
    text_.resize(at + (ready + 2) / 3 * 4 + 1);
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text_.data() + at), pending_.data(), static_cast<int>(ready));
    require(length >= 0);
    text_.resize(at + static_cast<std::size_t>(length));
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(ready),
              pending_.begin() + static_cast<std::ptrdiff_t>(held_), pending_.begin());
    held_ -= ready;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::vector<unsigned char> pending_;
  std::size_t held_ = 0;
};

std::string encode(std::string_view json, const StoreKeys& keys) {
  require(cryptoAvailable());
  StoreCipher cipher(keys, true);
  Base64Writer out(json.size() + 1);
  for (std::size_t at = 0; at < json.size(); at += kSettingsCodecPiece) {
    const std::string_view piece = json.substr(at, kSettingsCodecPiece);
    out.wrote(cipher.update(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(),
                            out.room(piece.size() + kBlockSize)));
  }
  const unsigned char zero = 0;  // the text's terminating zero byte
  out.wrote(cipher.update(&zero, 1, out.room(1 + kBlockSize)));
  out.wrote(cipher.finish(out.room(kBlockSize)), true);
  return out.take();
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
