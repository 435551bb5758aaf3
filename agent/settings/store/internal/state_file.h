#pragma once
// The machine's state-key file: 32 random bytes made once with mode 0600; its first
// 16 bytes are the initialisation vector of every settings store of the machine.
#include <cstddef>
#include <filesystem>
#include <span>

#include "agent/settings/store/settings_store.h"

namespace velmora::agent {

inline constexpr std::size_t kStateKeySize = 32;

// Fills out with the file's 32 bytes, creating the file first when there is none.
// Returns false when the file cannot be made or read, or holds fewer than 32 bytes.
// Runs under cryptoMutex.
bool readStateFile(std::span<unsigned char, kStateKeySize> out, const std::filesystem::path& file = stateFilePath());

}  // namespace velmora::agent
