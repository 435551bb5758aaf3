/*
 * Supplies the product fields of a telemetry request: a fixed display name, id and locale, a
 * version kept for the whole process, and the update ring from the registry. The version starts at
 * kDefaultProductVersion and is replaced from <install>/etc/manifest.json. getProductInfo reads
 * the manifest only on its first call in the process, so the install directory of that call
 * decides the version.
 */
#include "reporter/product_info.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/fs/file_text.h"

namespace velmora::agent::kelvo {
namespace {

constexpr const char* kDisplayName = "Varnholt Guard Suite";
constexpr const char* kDisplayVersion = " v2 ";
constexpr int32_t kProductId = 2733;
constexpr const char* kLocale = "en-US";
constexpr const char* kUpdateRingPath = "/modules/update/scheduled/product/updateRing";
constexpr const char* kManifestFile = "etc/manifest.json";

// A function-local static, built on first use, holds the one version string that every reader and
// writer here shares.
std::string& processProductVersion() {
  static std::string version = kDefaultProductVersion;
  return version;
}

}  // namespace

std::string manifestVersion(const std::filesystem::path& manifest, const std::string& fallback) {
  std::string text;
  if (!readBoundedFile(manifest, text)) return fallback;
  // With exceptions off, malformed or empty text gives a discarded value; that is not an object,
  // so the fallback is returned.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return fallback;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) return fallback;
  return version->get<std::string>();
}

void readProductVersion(const std::filesystem::path& installDir) {
  // The current value is the fallback, so a missing or damaged manifest keeps the default or an
  // earlier read.
  processProductVersion() = manifestVersion(installDir / kManifestFile, processProductVersion());
}

void initProductVersionOnce(const std::filesystem::path& installDir) {
  static std::once_flag once;
  // Later calls do nothing, even with another directory, so a rewritten manifest is not seen.
  std::call_once(once, [&] { readProductVersion(installDir); });
}

const std::string& productVersion() { return processProductVersion(); }

void getProductInfo(std::string& displayName, int32_t& productId, std::string& productVersionOut, std::string& locale,
                    std::string& updateRing, const SettingsRegistryRead& registry,
                    const std::filesystem::path& installDir) {
  displayName = std::string(kDisplayName) + kDisplayVersion;
  productId = kProductId;
  locale = kLocale;
  initProductVersionOnce(installDir);
  productVersionOut = productVersion();
  // The result is not checked, so a missing or non-string ring leaves updateRing as the caller
  // passed it.
  registry.getString(kUpdateRingPath, updateRing);
}

}  // namespace velmora::agent::kelvo
