#include "configure/diagnostics/forensic/file_sums.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "agent/host/ascii_text.h"
#include "agent/host/unique_fd.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of at most size bytes of the open file, or 0 with the digest in hex;
// otherwise the error number.
int sha256Of(int fd, std::uint64_t size, std::string& hex) {
  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return ENOMEM;
  std::array<char, 65536> buffer;
  while (size > 0) {
    const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) return EIO;
    size -= static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return EIO;
  hex = agent::hexEncode(std::span<const unsigned char>(digest.data(), length));
  return 0;
}

// sha256sum's line for the path: escaped, and marked by a leading backslash, when the
// path holds a backslash, a line feed or a carriage return.
std::string sumLine(const std::string& hex, const std::string& path) {
  std::string name;
  bool escaped = false;
  for (const char c : path) {
    if (c == '\\' || c == '\n' || c == '\r') {
      escaped = true;
      name += c == '\\' ? "\\\\" : (c == '\n' ? "\\n" : "\\r");
    } else {
      name += c;
    }
  }
  return (escaped ? "\\" : "") + hex + "  " + name + "\n";
}

int sumFile(const std::string& path, std::uint64_t maxBytes, std::string& hex) {
  struct stat st {};
  errno = 0;
  const agent::UniqueFd in = openSourceFile(path, st);
  if (!in) return errno != 0 ? errno : EIO;
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return EFBIG;
  return sha256Of(in.get(), static_cast<std::uint64_t>(st.st_size), hex);
}

}  // namespace

SumsResult appendSha256Sums(const std::string& listFile, std::ostream& out,
                            std::chrono::steady_clock::time_point deadline, std::uint64_t maxBytes) {
  SumsResult result;
  std::ifstream list(listFile, std::ios::binary);
  for (std::string path; std::getline(list, path, '\0');) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      break;
    }
    if (path.empty()) continue;
    std::string hex;
    if (const int error = sumFile(path, maxBytes, hex); error != 0) {
      result.allSummed = false;
      out << "sha256sum: " << path << ": " << std::strerror(error) << '\n';
      continue;
    }
    out << sumLine(hex, path);
  }
  return result;
}

}  // namespace velmora::configure
