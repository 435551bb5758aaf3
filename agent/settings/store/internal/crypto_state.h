#pragma once
// Whether the crypto library may still be used by the store code. Cleared once, by
// the crypto library's exit hook, after which every store decode and encode fails
// instead of touching a torn-down library.
#include <mutex>

namespace velmora::agent {

// Guards the flag and serialises every access to the state-key file.
std::mutex& cryptoMutex();
// Reads the flag under cryptoMutex.
bool cryptoAvailable();
// Clears the flag under cryptoMutex; registered with OPENSSL_atexit.
void markCryptoUnavailable();

}  // namespace velmora::agent
