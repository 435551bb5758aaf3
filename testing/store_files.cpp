/*
 * Backs the settings-store tests: the constructor writes a fixed 32-byte state file under
 * var/cache, and the openssl command line encrypts and decrypts with AES-256-CBC using a 32-byte
 * key and an IV from that file's first 16 bytes, so the store's output can be checked against
 * another coder. PrintTo lets googletest show a SettingValue in failure messages.
 */
#include "testing/store_files.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "agent/host/ascii_text.h"
#include "testing/subprocess.h"

namespace velmora::agent {

void PrintTo(const SettingValue& value, std::ostream* out) {
  if (value.isNull) {
    *out << "(null)";
    return;
  }
  // Index 0 is read as bool and 1 as int64_t; any other index as a string.
  switch (value.value.index()) {
    case 0:
      *out << (std::get<bool>(value.value) ? "true" : "false");
      break;
    case 1:
      *out << std::get<int64_t>(value.value);
      break;
    default:
      *out << '"' << std::get<std::string>(value.value) << '"';
      break;
  }
}

namespace storetest {
namespace fs = std::filesystem;
namespace {
std::string runOpenssl(const std::vector<std::string>& args, const std::string& input) {
  return vhtest::runTool("openssl", args, input);
}

const std::array<unsigned char, 32> kStateBytes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                   0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5,
                                                   0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
}  // namespace

StoreFiles::StoreFiles() { dir_.write("var/cache/.state", std::string(kStateBytes.begin(), kStateBytes.end()), 0600); }

fs::path StoreFiles::storeFile(const std::string& name) const { return cache() / ("settings." + name + ".enc"); }

std::string StoreFiles::ivHex() const { return hexEncode(std::span(kStateBytes).first(16)); }

std::string StoreFiles::opensslEncrypt(const std::string& plaintext, bool wrapped,
                                       std::span<const unsigned char, 32> key) const {
  std::vector<std::string> args = {"enc", "-aes-256-cbc", "-K", hexEncode(key), "-iv", ivHex(), "-base64"};
  // -A makes openssl write the Base64 text on one line, still ending in a newline, which is cut
  // off below so the text can be compared as is.
  if (!wrapped) args.push_back("-A");
  std::string out = runOpenssl(args, plaintext);
  if (!wrapped && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string StoreFiles::opensslDecrypt(const std::string& base64, std::span<const unsigned char, 32> key) const {
  // -A here too: the input must be one line, as opensslEncrypt gives it when not wrapped.
  return runOpenssl({"enc", "-d", "-aes-256-cbc", "-K", hexEncode(key), "-iv", ivHex(), "-base64", "-A"}, base64);
}

fs::path StoreFiles::writeOpensslStore(const std::string& json, const std::string& trailer,
                                       const std::string& name) const {
  // The zero byte is encrypted with the JSON; the trailer follows the Base64 text outside the
  // cipher. write takes a path relative to the temporary directory.
  return dir_.write(fs::relative(storeFile(name), dir_.path()), opensslEncrypt(json + '\0') + trailer);
}

}  // namespace storetest
}  // namespace velmora::agent
