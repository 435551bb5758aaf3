/*
 * Wraps an OpenSSL message-digest context in Digest, which owns it through a unique_ptr with a
 * custom deleter. The constructor picks the algorithm, update feeds bytes in any number of pieces,
 * and finalHex finishes the digest and hex-encodes it. digestOfFile streams a bounded part of a
 * file through a Digest and turns any digest failure into EIO.
 */
#include "agent/crypto/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "agent/fs/bounded_read.h"
#include "agent/host/ascii_text.h"

namespace velmora::agent {
namespace {

const EVP_MD* algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5: return EVP_md5();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

}  // namespace

void Digest::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Digest::Digest(DigestKind kind) : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::runtime_error("OpenSSL context not initialized");
  if (EVP_DigestInit_ex(context_.get(), algorithm(kind), nullptr) != 1)
    throw std::runtime_error("Message digest initialization failed");
}

Digest::~Digest() = default;

void Digest::update(std::span<const char> bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("Message digest update failed");
}

std::string Digest::finalHex() {
  // The buffer fits the largest digest; size receives the actual length: 16 bytes for MD5, 32 for
  // SHA-256, 64 for SHA-512.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), out.data(), &size) != 1)
    throw std::runtime_error("Message digest finalization failed");
  return hexEncode(std::span<const unsigned char>(out.data(), size));
}

int digestOfFile(DigestKind kind, int fd, std::uint64_t bound, std::string& hex) {
  try {
    Digest digest(kind);
    std::array<char, 65536> buffer;
    const int error = readInPieces(fd, bound, buffer, [&](std::span<const char> piece) { digest.update(piece); });
    // A read error is returned as it is, and hex is left unchanged.
    if (error != 0) return error;
    hex = digest.finalHex();
    return 0;
  } catch (const std::runtime_error&) {
    return EIO;
  }
}

}  // namespace velmora::agent
