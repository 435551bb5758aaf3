#include "agent/settings/store/internal/crypto_state.h"

namespace velmora::agent {
namespace {
// Constant-initialised, so both stay usable while the process runs its exit hooks.
std::mutex mutex;
bool available = true;
}  // namespace

std::mutex& cryptoMutex() { return mutex; }

bool cryptoAvailable() {
  std::lock_guard lock(mutex);
  return available;
}

void markCryptoUnavailable() {
  std::lock_guard lock(mutex);
  available = false;
}

}  // namespace velmora::agent
