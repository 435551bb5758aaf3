#pragma once
// The store keys of the fuzz targets: a fixed key and a state-key file in the
// process's scratch directory.
#include <array>

#include "agent/settings/store/settings_store.h"
#include "testing/fuzz/fuzz_support.h"

namespace vhfuzz {

inline const velmora::agent::StoreKeys& storeKeys() {
  static constexpr std::array<unsigned char, 32> kKey = {
      0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
      0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  static const Scratch scratch;
  static const velmora::agent::StoreKeys keys{scratch.write(".state", "0123456789abcdef0123456789abcdef"), kKey};
  return keys;
}

}  // namespace vhfuzz
