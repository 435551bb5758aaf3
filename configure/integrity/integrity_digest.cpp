/*
 * Computes the SHA-512 of bytes held in memory and the MD5 of an open file read in 64 KiB pieces,
 * both as hex text.
 */
#include "configure/integrity/integrity_digest.h"

#include <array>
#include <span>

#include "agent/crypto/digest.h"
#include "agent/fs/bounded_read.h"

namespace velmora::configure {

std::string sha512Hex(std::string_view bytes) {
  agent::Digest digest(agent::DigestKind::Sha512);
  digest.update(bytes);
  return digest.finalHex();
}

std::string fileMd5Hex(int fd, std::uint64_t bound) {
  agent::Digest digest(agent::DigestKind::Md5);
  std::array<char, 65536> buffer;
  // Each piece goes to the digest as it is read; a nonzero reader status throws away the partial
  // digest.
  if (agent::readInPieces(fd, bound, buffer, [&](std::span<const char> piece) { digest.update(piece); }) != 0) {
    return "";  // a file that cannot be read mismatches
  }
  return digest.finalHex();
}

}  // namespace velmora::configure
