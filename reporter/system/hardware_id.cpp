// The hardware identity from the hardware-identity library and its MD5 hash.
#include <openssl/evp.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "agent/host/ascii_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "platform/hostident/hostident.h"
#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

namespace {

// The MD5 digest of the text as 32 upper-case hexadecimal digits. Throws when a step
// of the digest fails.
std::string md5UpperHex(const std::string& text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) throw std::runtime_error("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("EVP_DigestInit_ex");
  if (EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) throw std::runtime_error("EVP_DigestUpdate");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw std::runtime_error("EVP_DigestFinal_ex");
  return asciiUpper(hexEncode(std::span<const unsigned char>(digest, length)));
}

std::string libraryIdentity() {
  hostident::host_ident ident;
  return ident.hwid();
}

}  // namespace

HardwareIdCache& processHardwareIdCache() {
  static HardwareIdCache cache;
  return cache;
}

void getHardwareId(std::string& hardwareId, std::string& hash, HardwareIdCache& cache) {
  hardwareId.clear();
  hash.clear();
  {
    std::lock_guard lock(cache.mutex);
    hardwareId = cache.identity;
  }
  if (hardwareId.empty()) {
    // The library is called outside the lock; two first callers may both call it.
    hardwareId = libraryIdentity();
    if (!hardwareId.empty()) {
      std::lock_guard lock(cache.mutex);
      cache.identity = hardwareId;
    }
  }
  if (hardwareId.empty()) {
    VH_ERROR(kCommonTag << "Failed to get HWID");
    return;
  }
  try {
    hash = md5UpperHex(hardwareId);
  } catch (const std::exception&) {
    VH_ERROR(kCommonTag << "MD5 returned NULL | hash input: " << hardwareId);
  }
}

}  // namespace velmora::agent::kelvo
