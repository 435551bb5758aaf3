#include "agent/settings/store/internal/state_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "agent/fs/atomic_file.h"
#include "agent/fs/file_text.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/install_dir.h"
#include "agent/settings/store/internal/crypto_state.h"

namespace velmora::agent {
namespace {
constexpr const char* kStateFileSuffix = "/var/cache/.state";

// Wipes the bytes it holds when it goes out of scope.
struct StateBytes {
  std::array<unsigned char, kStateKeySize> bytes{};
  ~StateBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Through the regular-file reader: a FIFO or device at the name is a damaged file,
// never a wait.
UniqueFd openExisting(const std::filesystem::path& file) { return openRegularFile(file); }

// Makes the file with fresh random bytes, complete or not at all, so that a process
// reading it meanwhile never sees it half written. False when it could not be made
// or another process made it first (fresh is then not the machine's key).
bool createStateFile(const std::filesystem::path& file, StateBytes& fresh) {
  if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) return false;
  try {
    return createFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size()));
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

const std::filesystem::path& stateFilePath() {
  static const std::filesystem::path path = installPath() + kStateFileSuffix;
  return path;
}

bool readStateFile(std::span<unsigned char, kStateKeySize> out, const std::filesystem::path& file) {
  std::lock_guard lock(cryptoMutex());
  UniqueFd existing = openExisting(file);
  if (!existing) {
    if (errno != ENOENT) return false;
    StateBytes fresh;
    if (createStateFile(file, fresh)) {
      std::memcpy(out.data(), fresh.bytes.data(), out.size());
      return true;
    }
    existing = openExisting(file);  // made by another process meanwhile, or still missing
    if (!existing) return false;
  }
  StateBytes read;
  const ssize_t n = ::read(existing.get(), read.bytes.data(), read.bytes.size());
  if (n != static_cast<ssize_t>(read.bytes.size())) return false;
  std::memcpy(out.data(), read.bytes.data(), out.size());
  return true;
}

}  // namespace velmora::agent
