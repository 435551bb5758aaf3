#pragma once
// The text of a store file: Base64 (one line, "=" padding) of AES-256-CBC with
// PKCS#7 padding over the compact JSON document and one terminating zero byte. The
// key is the store key, the IV the first 16 bytes of the state-key file.
#include <cstddef>
#include <string>
#include <string_view>

#include "agent/settings/store/settings_store.h"

namespace velmora::agent {

// The JSON text of a store text. Throws std::runtime_error "failed to decode the
// string" for any fault, also once the crypto library has shut down.
std::string decodeSettingsText(std::string_view text, const StoreKeys& keys = {});

// The JSON text is encrypted and encoded this many bytes at a time (a multiple of the
// cipher block and of Base64's 3-byte group).
inline constexpr std::size_t kSettingsCodecPiece = 48 * 1024;

// The store text of a JSON text. Throws std::runtime_error "failed to encode the
// string" for any fault, also once the crypto library has shut down.
std::string encodeSettingsText(std::string_view json, const StoreKeys& keys = {});

}  // namespace velmora::agent
