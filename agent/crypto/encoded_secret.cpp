// Encoded secrets: the standard Base64 text of the secret's Blowfish-ECB ciphertext.
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "agent/crypto/blowfish.h"
#include "agent/crypto/build_keys.h"
#include "agent/crypto/encoders.h"

namespace {

// The six characters treated as white space are space, tab, newline, carriage return, form feed
// and vertical tab.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool BlowFish::decode(const std::string& text, velmora::agent::SecureBytes& output,
                      std::span<const unsigned char> key) {
  if (text.empty()) {
    output.clear();
    return true;
  }
  // The Base64 decoder ignores white space around the text; the "=" fill is counted
  // on the text without it, so a trailing line break cannot lengthen the plaintext.
  size_t end = text.size();
  while (end > 0 && isBlank(text[end - 1])) --end;
  // EVP_DecodeBlock takes its length as an int.
  if (end > static_cast<size_t>(INT_MAX)) return false;
  // Decoding yields at most 3 bytes per 4 characters, so a buffer of the text's length is ample.
  velmora::agent::SecureBytes work(text.size() + 1, 0);
  const int decoded =
      EVP_DecodeBlock(work.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(end));
  // A refused text returns false before output is touched.
  if (decoded <= 0) return false;
  size_t length = static_cast<size_t>(decoded);
  // The decoded length counts each "=" as a zero byte; every trailing "=" removes one. For
  // example, 12 characters ending in one "=" decode to 9, which becomes 8.
  for (size_t i = end; i > 0 && text[i - 1] == '=' && length > 0; --i) --length;
  work.resize(length);
  // Rounds up with zeros to whole blocks, for example 11 bytes to 16.
  work.resize(blowfishPaddedLength(length), 0);

  if (key.empty()) key = velmora::agent::encoderDefaultKey();
  BlowfishContext context;
  // An init failure returns false with output still unchanged.
  if (blowfishInit(context, key.data(), key.size()) != 0) return false;
  output.clear();
  // One extra zero byte follows the blocks; decryption never writes it, so the plaintext ends in a
  // NUL.
  output.resize(work.size() + 1, 0);
  blowfishDecryptEcb(context, work.data(), output.data(), work.size());
  blowfishFree(context);
  return true;
}

void BlowFish::encode(std::span<const unsigned char> key, std::span<const unsigned char> input,
                      std::vector<unsigned char>& output) {
  output.clear();
  if (key.empty()) throw std::invalid_argument("empty Blowfish key");
  output.assign(blowfishPaddedLength(input.size()), 0);
  BlowfishContext context;
  if (blowfishInit(context, key.data(), key.size()) != 0) {
    output.clear();
    throw std::bad_alloc();
  }
  // Trims to the padded length that the encryption reports.
  output.resize(blowfishEncryptEcb(context, input.data(), output.data(), input.size()));
  blowfishFree(context);
}

std::string encodeSecretText(std::span<const unsigned char> secret, std::span<const unsigned char> key) {
  if (key.empty()) key = velmora::agent::encoderDefaultKey();
  std::vector<unsigned char> cipher;
  BlowFish::encode(key, secret, cipher);
  // The bound keeps the cipher length's int cast and the 4-per-3 text length within INT_MAX.
  if (cipher.size() > static_cast<size_t>(INT_MAX) / 4 * 3 - 3) throw std::length_error("secret too long to encode");
  // 4 characters for each 3 bytes, rounded up, plus room for the NUL that EVP_EncodeBlock writes.
  // For example, 8 bytes need 12 characters plus 1.
  std::string text((cipher.size() + 2) / 3 * 4 + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(), static_cast<int>(cipher.size()));
  // Drops the NUL.
  text.resize(static_cast<size_t>(written));
  return text;
}
