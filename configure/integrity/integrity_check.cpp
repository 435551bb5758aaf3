#include "configure/integrity/integrity_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "agent/host/ascii_text.h"
#include "agent/host/unique_fd.h"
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

// Opens a regular file for reading without blocking on a FIFO.
agent::UniqueFd openRegularFile(const fs::path& path) {
  agent::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
  return fd;
}

// Reads at most limit bytes; false on a read error.
bool readUpTo(int fd, size_t limit, std::string& out) {
  out.clear();
  char buffer[4096];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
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
  agent::UniqueFd signatureFile = openRegularFile(signaturePath);
  agent::UniqueFd manifestFile;
  if (signatureFile) manifestFile = openRegularFile(manifestPath);
  if (!signatureFile || !manifestFile) {
    streams.out << "failed to read " << quoted(signatureFile ? manifestPath : signaturePath) << '\n';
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
  if (readUpTo(signatureFile.get(), static_cast<size_t>(EVP_PKEY_get_size(key.get())) + 1, signature)) {
    signedText = recoverSignedText(key.get(), signature);
  }
  if (!signedText) {
    streams.err << "failed to extract the signed checksum\n";
    return std::nullopt;
  }
  std::string manifest;
  std::string digest;
  try {
    if (readUpTo(manifestFile.get(), SIZE_MAX, manifest)) digest = sha512Hex(manifest);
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

// Nothing at the path once links are followed: the record is passed over.
bool nothingThere(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string computedMd5(const fs::path& path, std::ostream& err) {
  try {
    return fileMd5Hex(path);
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
    if (nothingThere(path)) continue;
    const std::string computed = computedMd5(path, streams.err);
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
