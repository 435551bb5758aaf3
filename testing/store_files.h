#pragma once
// Test support for the settings store: a temporary cache directory with a state-key file
// and a key of the test's own, and the openssl command line as the independent coder.
#include <array>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <string>

#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_value.h"
#include "testing/temp_tree.h"

namespace velmora::agent {

// Prints a value in test failure messages.
void PrintTo(const SettingValue& value, std::ostream* out);

namespace storetest {

inline constexpr std::array<unsigned char, 32> kTestKey = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// The settings in path order, for comparing whole stores.
inline std::map<std::string, SettingValue> sorted(const SettingsMap& map) { return {map.begin(), map.end()}; }

// <tmp>/var/cache with a 32-byte state-key file of fixed bytes.
class StoreFiles {
 public:
  StoreFiles();
  const vhtest::TempDir& dir() const { return dir_; }
  std::filesystem::path cache() const { return dir_ / "var/cache"; }
  std::filesystem::path stateFile() const { return cache() / ".state"; }
  std::filesystem::path storeFile(const std::string& name = "test") const;
  // The test key (or the one given) with this state-key file.
  StoreKeys keys(std::span<const unsigned char, 32> key = kTestKey) const { return StoreKeys{stateFile(), key}; }
  // The state file's first 16 bytes, in hex: the IV.
  std::string ivHex() const;

  // openssl enc -aes-256-cbc -K <key> -iv <iv> -base64, one line unless wrapped.
  std::string opensslEncrypt(const std::string& plaintext, bool wrapped = false,
                             std::span<const unsigned char, 32> key = kTestKey) const;
  // openssl enc -d of a one-line Base64 text.
  std::string opensslDecrypt(const std::string& base64, std::span<const unsigned char, 32> key = kTestKey) const;
  // A store file made by openssl from the JSON text and its zero byte, with the
  // trailer after the Base64 text.
  std::filesystem::path writeOpensslStore(const std::string& json, const std::string& trailer = "",
                                          const std::string& name = "test") const;

 private:
  vhtest::TempDir dir_;
};

// A held value of each kind.
inline SettingValue boolValue(bool v) { return SettingValue{false, v}; }
inline SettingValue intValue(int64_t v) { return SettingValue{false, v}; }
inline SettingValue stringValue(std::string v) { return SettingValue{false, std::move(v)}; }

}  // namespace storetest
}  // namespace velmora::agent
