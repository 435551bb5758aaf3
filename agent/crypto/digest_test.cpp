/*
 * Checks Digest and digestOfFile against the openssl command line for MD5, SHA-256 and SHA-512.
 * Each digest is taken over a whole file fed in two pieces, and over a file bounded to its first
 * 1000 bytes.
 */
#include "agent/crypto/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "agent/fs/unique_fd.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

// The openssl command line's digest of a file, as the independent reference.
std::string opensslDigest(const char* name, const std::filesystem::path& file) {
  const auto result = vhtest::run({"/usr/bin/openssl", "dgst", std::string("-") + name, "-r", file.string()}, {});
  // With -r the output is the hex digest, a space and the file name; only the hex is kept.
  return result.out.substr(0, result.out.find(' '));
}

TEST(Digest, MatchesOpensslPieceByPieceAndOverABoundedFile) {
  vhtest::TempDir tmp;
  std::string content;
  // 70000 bytes exceed digestOfFile's 65536-byte buffer, so reading the file takes more than one
  // piece.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>('a' + i % 26);  // more than one read buffer
  const auto file = tmp.write("data", content);
  const auto head = tmp.write("head", content.substr(0, 1000));
  const struct {
    DigestKind kind;
    const char* name;
  } kinds[] = {{DigestKind::Md5, "md5"}, {DigestKind::Sha256, "sha256"}, {DigestKind::Sha512, "sha512"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    Digest pieces(k.kind);
    // Splitting at byte 7 shows that two updates give the digest of the whole file.
    pieces.update(std::string_view(content).substr(0, 7));
    pieces.update(std::string_view(content).substr(7));
    EXPECT_EQ(pieces.finalHex(), opensslDigest(k.name, file));

    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::string hex;
    ASSERT_EQ(digestOfFile(k.kind, fd.get(), 1000, hex), 0);
    EXPECT_EQ(hex, opensslDigest(k.name, head));  // the bound, not the file's end
  }
  std::string hex = "kept";
  // An invalid descriptor yields EBADF, and hex keeps its earlier value.
  EXPECT_EQ(digestOfFile(DigestKind::Sha256, -1, 1, hex), EBADF);
  EXPECT_EQ(hex, "kept");
}

}  // namespace
}  // namespace velmora::agent
