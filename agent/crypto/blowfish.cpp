/*
 * Implements the Blowfish key schedule, block functions and ECB loops. blowfishInit fills a
 * BlowfishContext with heap tables: it copies the initial values and then mixes in the key. The
 * ECB loops pass each 8-byte block through transformBlock, which reads the two little-endian
 * halves, calls a block function on them and writes them back. blowfishFree wipes and releases the
 * tables. A context must be initialized before any ECB call and freed once afterwards.
 * blowfishDecrypt runs init, in-place decryption and free within a single call.
 */
#include "agent/crypto/blowfish.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "agent/crypto/blowfish_tables.h"

namespace {

// 4 S-boxes of 256 words each, 1024 words in one flat array.
constexpr size_t kSboxWords = 4 * 256;
constexpr size_t kParrayWords = 18;

// Each byte of x, most significant first, indexes its own S-box. For example, x = 0x01020304 reads
// s[1], s[256+2], s[512+3] and s[768+4]. The additions wrap modulo 2^32.
uint32_t feistel(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xff)]) ^ s[512 + ((x >> 8) & 0xff)]) + s[768 + (x & 0xff)];
}

// The bytes 01 02 03 04 load as 0x04030201.
uint32_t loadLittleEndian(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeLittleEndian(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

template <typename BlockFunction>
void transformBlock(const BlowfishContext& context, unsigned char* block, BlockFunction function) {
  uint32_t left = loadLittleEndian(block);
  uint32_t right = loadLittleEndian(block + 4);
  function(context.sboxes, context.parray, &left, &right);
  storeLittleEndian(left, block);
  storeLittleEndian(right, block + 4);
}

}  // namespace

int blowfishInit(BlowfishContext& context, const unsigned char* key, size_t keyLength) {
  // Reset first, so that every early return leaves both pointers null.
  context = {};
  if (key == nullptr || keyLength == 0) return -1;
  auto* sboxes = new (std::nothrow) uint32_t[kSboxWords];
  auto* parray = new (std::nothrow) uint32_t[kParrayWords];
  // If only one allocation succeeded, the other one is released here; delete[] on null does
  // nothing.
  if (sboxes == nullptr || parray == nullptr) {
    delete[] sboxes;
    delete[] parray;
    return -1;
  }
  std::copy(&kBlowfishInitialS[0][0], &kBlowfishInitialS[0][0] + kSboxWords, sboxes);
  std::copy(kBlowfishInitialP, kBlowfishInitialP + kParrayWords, parray);

  // next cycles through the key. A key "ab" feeds a,b,a,b,…, which is why it schedules like
  // "abab". 18 words of 4 bytes read 72 bytes, so key bytes past 72 are never read.
  size_t next = 0;
  for (size_t i = 0; i < kParrayWords; ++i) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = word << 8 | key[next];
      next = (next + 1) % keyLength;
    }
    parray[i] ^= word;
  }
  // The schedule starts from an all-zero block. Each encryption uses the tables as replaced so
  // far, and left/right carry on from the P-array loop into the S-box loop. That is 9 encryptions
  // for the P-array, then 512 for the S-boxes.
  uint32_t left = 0, right = 0;
  for (size_t i = 0; i < kParrayWords; i += 2) {
    blowfishEncryptBlock(sboxes, parray, &left, &right);
    parray[i] = left;
    parray[i + 1] = right;
  }
  for (size_t i = 0; i < kSboxWords; i += 2) {
    blowfishEncryptBlock(sboxes, parray, &left, &right);
    sboxes[i] = left;
    sboxes[i + 1] = right;
  }
  context.sboxes = sboxes;
  context.parray = parray;
  return 0;
}

void blowfishFree(BlowfishContext& context) {
  // The tables are derived from the key: wipe them before they go back to the heap.
  if (context.sboxes != nullptr) OPENSSL_cleanse(context.sboxes, kSboxWords * sizeof(uint32_t));
  if (context.parray != nullptr) OPENSSL_cleanse(context.parray, kParrayWords * sizeof(uint32_t));
  delete[] context.sboxes;
  delete[] context.parray;
  context = {};
}

// For example, 13 becomes 16, 8 stays 8 and 0 stays 0.
size_t blowfishPaddedLength(size_t length) { return length % 8 == 0 ? length : length + (8 - length % 8); }

void blowfishEncryptBlock(const uint32_t* sboxes, const uint32_t* parray, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  for (int i = 0; i < 16; ++i) {
    l ^= parray[i];
    r ^= feistel(sboxes, l);
    std::swap(l, r);
  }
  // Undoes the last round's swap before the final whitening with parray[16] and parray[17].
  std::swap(l, r);
  r ^= parray[16];
  l ^= parray[17];
  *left = l;
  *right = r;
}

void blowfishDecryptBlock(const uint32_t* sboxes, const uint32_t* parray, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  // The same rounds with the P-array reversed: words 17 down to 2 in the loop, then 1 and 0 in the
  // whitening.
  for (int i = 17; i >= 2; --i) {
    l ^= parray[i];
    r ^= feistel(sboxes, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= parray[1];
  l ^= parray[0];
  *left = l;
  *right = r;
}

size_t blowfishEncryptEcb(const BlowfishContext& context, const unsigned char* input, unsigned char* output,
                          size_t length) {
  const size_t padded = blowfishPaddedLength(length);
  // In place, the loop copies nothing, so the tail past length is zeroed up front. With a length
  // of 10, bytes 10–15 become 0.
  if (input == output && padded > length) std::memset(output + length, 0, padded - length);
  for (size_t offset = 0; offset < padded; offset += 8) {
    unsigned char* block = output + offset;
    if (input != output) {
      // Only the last block can be short. For example, with length 10 at offset 8, 2 bytes are
      // copied and 6 are zeroed.
      const size_t take = std::min<size_t>(8, length - offset);
      std::memcpy(block, input + offset, take);
      std::memset(block + take, 0, 8 - take);
    }
    transformBlock(context, block, blowfishEncryptBlock);
  }
  return padded;
}

void blowfishDecryptEcb(const BlowfishContext& context, const unsigned char* input, unsigned char* output,
                        size_t length) {
  // Whole blocks only: the bytes of a trailing partial block are left as they are.
  for (size_t offset = 0; offset + 8 <= length; offset += 8) {
    unsigned char* block = output + offset;
    if (input != output) std::memcpy(block, input + offset, 8);
    transformBlock(context, block, blowfishDecryptBlock);
  }
}

void blowfishDecrypt(std::span<const unsigned char> key, std::span<const unsigned char> input,
                     velmora::agent::SecureBytes& output) {
  output.clear();
  if (key.empty()) throw std::invalid_argument("empty Blowfish key");
  // The output is the input rounded up with zeros and then decrypted in place. For example, 11
  // input bytes give 16 output bytes, the last 5 of them zero before decryption.
  output.assign(blowfishPaddedLength(input.size()), 0);
  if (!input.empty()) std::memcpy(output.data(), input.data(), input.size());
  BlowfishContext context;
  if (blowfishInit(context, key.data(), key.size()) != 0) {
    output.clear();
    // The key is known to be non-empty here, so a failed init means an allocation failed.
    throw std::bad_alloc();
  }
  blowfishDecryptEcb(context, output.data(), output.data(), output.size());
  blowfishFree(context);
}
