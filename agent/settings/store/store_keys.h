#pragma once
// What a store is encrypted with: the installation's store key and the machine's
// state-key file. Defaults are the process's own; tests name their own.
#include <filesystem>
#include <span>

#include "agent/crypto/build_keys.h"
#include "agent/settings/state_file.h"

namespace velmora::agent {

struct StoreKeys {
  std::filesystem::path stateFile = stateFilePath();
  std::span<const unsigned char, 32> key = storeKey();
};

}  // namespace velmora::agent
