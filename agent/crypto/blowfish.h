#pragma once
// The Blowfish block cipher in ECB mode, as the product's encoded secrets use it:
// each 8-byte block's two halves are read and written as little-endian 32-bit words
// (the published algorithm reads them big-endian). Every call schedules its own key;
// nothing here keeps state between calls or takes a lock.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/crypto/secure_allocator.h"

// The key-dependent tables of one call: 4 x 256 S-box words, then the 18-word P-array.
struct BlowfishContext {
  uint32_t* sboxes = nullptr;  // S-box n is sboxes[n * 256 .. n * 256 + 255]
  uint32_t* parray = nullptr;
};

// The standard key schedule. Returns 0, or -1 (with the context left empty) for an
// empty key or when a table cannot be allocated. Only the first 72 key bytes count.
int blowfishInit(BlowfishContext& context, const unsigned char* key, size_t keyLength);
// Wipes and frees both tables; the context is empty afterwards.
void blowfishFree(BlowfishContext& context);

// The length itself when it is a multiple of 8, else the next multiple of 8.
size_t blowfishPaddedLength(size_t length);

// One block in place; *left and *right are the block's two halves.
void blowfishEncryptBlock(const uint32_t* sboxes, const uint32_t* parray, uint32_t* left, uint32_t* right);
void blowfishDecryptBlock(const uint32_t* sboxes, const uint32_t* parray, uint32_t* left, uint32_t* right);

// Encrypts length bytes, the last partial block zero-filled, into output, which needs
// room for blowfishPaddedLength(length) bytes; input and output may be the same
// buffer. Returns blowfishPaddedLength(length).
size_t blowfishEncryptEcb(const BlowfishContext& context, const unsigned char* input, unsigned char* output,
                          size_t length);
// Decrypts length bytes (a multiple of 8) into output; input and output may be the same.
void blowfishDecryptEcb(const BlowfishContext& context, const unsigned char* input, unsigned char* output,
                        size_t length);

// output = the decryption of the input zero-filled to whole blocks. Throws
// std::invalid_argument for an empty key and std::bad_alloc when the key schedule
// cannot be built; the output is then empty.
void blowfishDecrypt(std::span<const unsigned char> key, std::span<const unsigned char> input,
                     velmora::agent::SecureBytes& output);
