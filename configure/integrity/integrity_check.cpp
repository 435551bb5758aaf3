#include "configure/integrity/integrity_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "agent/fs/bounded_read.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/ascii_text.h"
#include "configure/integrity/integrity_digest.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSignatureName = "versions.sig";
constexpr const char* kManifestName = "versions.dat";
// Never compared: the installer's own file and the tool itself.
constexpr std::string_view kPassedOver[] = {"installer.xml", "vhconfigure"};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

std::string quoted(const fs::path& path) {
  std::ostringstream text;
  text << std::quoted(path.string());
  return text.str();
}

// The manifest is read whole; one of a size no product ships is not read further, and
// then fails its signature.
constexpr std::uint64_t kManifestBound = std::uint64_t{64} << 20;
// A listed file is hashed only up to a size no product file reaches, so that a sparse
// or endless file planted in a folder others can write cannot hold the check.
constexpr std::uint64_t kHashedFileBound = std::uint64_t{1} << 30;

// A regular file opened through the resolver without blocking on a FIFO, and the size
// fstat gave at the open. Invalid, with errno, otherwise (ENOENT for nothing there).
struct OpenFile {
  agent::UniqueFd fd;
  std::uint64_t size = 0;
};

OpenFile openRegularFile(const fs::path& path) {
  OpenFile file{agent::openEntry(path, O_RDONLY | O_NONBLOCK | O_NOCTTY), 0};
  struct stat status {};
  if (!file.fd) return file;
  if (::fstat(file.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    file.fd.reset();
    errno = EINVAL;
  } else {
    file.size = static_cast<std::uint64_t>(status.st_size);
  }
  return file;
}

// Reads at most limit bytes; false on a read error.
bool readUpTo(int fd, std::uint64_t limit, std::string& out) {
  out.clear();
  std::array<char, 4096> buffer;
  return agent::readInPieces(fd, limit, buffer,
                             [&](std::span<const char> piece) { out.append(piece.data(), piece.size()); }) == 0;
}

std::unique_ptr<EVP_PKEY, PkeyFree> loadPublicKey(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The text the public-key operation recovers from the signature, by the length the
// operation returns; nothing when the signature does not open under the key.
std::optional<std::string> recoverSignedText(EVP_PKEY* key, const std::string& signature) {
  if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key))) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context || EVP_PKEY_verify_recover_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(signature.data());
  size_t size = 0;
  if (EVP_PKEY_verify_recover(context.get(), nullptr, &size, in, signature.size()) <= 0) return std::nullopt;
  std::vector<unsigned char> out(size, 0);
  if (EVP_PKEY_verify_recover(context.get(), out.data(), &size, in, signature.size()) <= 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), std::min(size, out.size()));
}

// Steps up to the proven manifest text; an empty result after a reported failure.
std::optional<std::string> provenManifest(const fs::path& dir, std::string_view publicKeyPem,
                                          const ToolStreams& streams) {
  const fs::path signaturePath = dir / kSignatureName;
  const fs::path manifestPath = dir / kManifestName;
  const OpenFile signatureFile = openRegularFile(signaturePath);
  OpenFile manifestFile;
  if (signatureFile.fd) manifestFile = openRegularFile(manifestPath);
  if (!signatureFile.fd || !manifestFile.fd) {
    streams.out << "failed to read " << quoted(signatureFile.fd ? manifestPath : signaturePath) << '\n';
    return std::nullopt;
  }
  const auto key = loadPublicKey(publicKeyPem);
  if (!key) {
    streams.err << "failed to initialize the signature verification library\n";
    return std::nullopt;
  }
  // One byte more than the key's size is enough to tell a signature of the wrong size.
  std::string signature;
  std::optional<std::string> signedText;
  if (readUpTo(signatureFile.fd.get(), static_cast<std::uint64_t>(EVP_PKEY_get_size(key.get())) + 1, signature)) {
    signedText = recoverSignedText(key.get(), signature);
  }
  if (!signedText) {
    streams.err << "failed to extract the signed checksum\n";
    return std::nullopt;
  }
  std::string manifest;
  std::string digest;
  try {
    if (readUpTo(manifestFile.fd.get(), std::min(manifestFile.size, kManifestBound), manifest)) {
      digest = sha512Hex(manifest);
    }
  } catch (const std::exception&) {
  }
  if (digest.empty()) {
    streams.err << "failed to compute the SHA512 of " << quoted(manifestPath) << '\n';
    return std::nullopt;
  }
  if (!agent::equalsIgnoringCase(*signedText, digest)) {
    streams.err << "versions.dat integrity verification failure\n";
    return std::nullopt;
  }
  return manifest;
}

bool passedOver(const std::string& name) {
  return std::find(std::begin(kPassedOver), std::end(kPassedOver), name) != std::end(kPassedOver);
}

// The digest of the listed file, or "" for one that is not a regular file the resolver
// reaches (a link in a folder others can write is not followed) or is too large to
// hash. nothing tells a missing file, which is passed over.
std::string computedMd5(const fs::path& path, std::ostream& err, bool& nothing) {
  const OpenFile file = openRegularFile(path);
  nothing = !file.fd && (errno == ENOENT || errno == ENOTDIR);
  if (!file.fd) return "";
  if (file.size > kHashedFileBound) {
    // Said apart from the mismatch that follows: a change no one made looks the same.
    err << quoted(path) << " is larger than the " << kHashedFileBound << " bytes the check reads\n";
    return "";
  }
  try {
    return fileMd5Hex(file.fd.get(), file.size);
  } catch (const std::exception& e) {
    err << "failed to compute the hash of " << quoted(path) << ": " << e.what() << '\n';
  } catch (...) {
    err << "failed to compute the hash of " << quoted(path) << '\n';
  }
  return "";
}

}  // namespace

int checkIntegrity(const std::string& dir, const ToolStreams& streams, std::string_view publicKeyPem) {
  const std::optional<std::string> manifest = provenManifest(dir, publicKeyPem, streams);
  if (!manifest) return 1;
  std::istringstream records(*manifest);
  for (std::string digest, name, unused; records >> digest >> name >> unused;) {
    if (passedOver(name)) continue;
    const fs::path path = fs::path(dir) / name;
    bool nothing = false;
    const std::string computed = computedMd5(path, streams.err, nothing);
    if (nothing) continue;
    if (computed.empty() || !agent::equalsIgnoringCase(computed, digest)) {
      streams.err << "checksum failure for " << quoted(path) << '\n';
      return 1;
    }
  }
  return 0;
}

int handleCheckIntegrity(const ToolOptions& options, const ToolStreams& streams) {
  return checkIntegrity(options.directory.value_or(""), streams);
}

}  // namespace velmora::configure
