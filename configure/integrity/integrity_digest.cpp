#include "configure/integrity/integrity_digest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "agent/host/ascii_text.h"
#include "agent/host/unique_fd.h"

namespace velmora::configure {
namespace {

constexpr size_t kBlockSize = 4096;

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One digest fed block by block, each step's failure named as the check reports it.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::runtime_error("OpenSSL context not initialized");
    if (EVP_DigestInit_ex(context_.get(), md, nullptr) != 1)
      throw std::runtime_error("Message digest initialization failed");
  }
  void update(const void* data, size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("Message digest update failed");
  }
  std::string finalHex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), out, &size) != 1)
      throw std::runtime_error("Message digest finalization failed");
    return agent::hexEncode({out, size});
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context_;
};

}  // namespace

std::string sha512Hex(std::string_view bytes) {
  Digest digest(EVP_sha512());
  digest.update(bytes.data(), bytes.size());
  return digest.finalHex();
}

std::string fileMd5Hex(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO returns at once; then only a regular file is read.
  agent::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  Digest digest(EVP_md5());
  unsigned char block[kBlockSize];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";  // a file that cannot be read mismatches
    if (n == 0) break;
    digest.update(block, static_cast<size_t>(n));
  }
  return digest.finalHex();
}

}  // namespace velmora::configure
