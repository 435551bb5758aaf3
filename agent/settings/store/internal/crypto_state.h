#pragma once
// The lock behind the crypto library's availability flag (cryptoAvailable,
// settings_store.h).
#include <mutex>

#include "agent/settings/store/settings_store.h"

namespace velmora::agent {

// Guards the flag and serialises every access to the state-key file.
std::mutex& cryptoMutex();

}  // namespace velmora::agent
