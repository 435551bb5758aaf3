/*
 * Supplies a key of kStateKeySize bytes kept in a file under the install directory. The first
 * caller creates the file with O_EXCL and fills it with fresh random bytes; later callers read
 * those bytes back. Every access holds cryptoMutex, and StateBytes wipes each temporary copy of
 * the key.
 */
#include "agent/settings/state_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "agent/host/install_dir.h"
#include "agent/host/unique_fd.h"
#include "agent/settings/crypto_state.h"

namespace velmora::agent {
namespace {
constexpr const char* kStateFileSuffix = "/var/cache/.state";

// Wipes the bytes it holds when it goes out of scope.
struct StateBytes {
  std::array<unsigned char, kStateKeySize> bytes{};
  ~StateBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool createStateFile(UniqueFd fd, const std::filesystem::path& file, std::span<unsigned char, kStateKeySize> out) {
  StateBytes fresh;
  bool written = RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) == 1;
  if (written) {
    written = ::write(fd.get(), fresh.bytes.data(), fresh.bytes.size()) == static_cast<ssize_t>(fresh.bytes.size());
    ::fsync(fd.get());
  }
  // The descriptor is closed before any unlink, so a failed write leaves no file behind and the
  // next call creates a new one.
  fd.close();
  if (!written) {
    ::unlink(file.c_str());
    return false;
  }
  std::memcpy(out.data(), fresh.bytes.data(), out.size());
  return true;
}
}  // namespace

const std::filesystem::path& stateFilePath() {
  // Computed once, on the first call, and reused for the rest of the process.
  static const std::filesystem::path path = installPath() + kStateFileSuffix;
  return path;
}

bool readStateFile(std::span<unsigned char, kStateKeySize> out, const std::filesystem::path& file) {
  std::lock_guard lock(cryptoMutex());
  UniqueFd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (created) return createStateFile(std::move(created), file, out);
  // Any open failure other than an existing file ends the call without trying to read.
  if (errno != EEXIST) return false;

  UniqueFd existing(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!existing) return false;
  StateBytes read;
  const ssize_t n = ::read(existing.get(), read.bytes.data(), read.bytes.size());
  // A file shorter than the key fails here and out is left untouched. A longer file succeeds, and
  // only its first kStateKeySize bytes are used.
  if (n != static_cast<ssize_t>(read.bytes.size())) return false;
  std::memcpy(out.data(), read.bytes.data(), out.size());
  return true;
}

}  // namespace velmora::agent
