#pragma once
// What the product is, which company it belongs to and which management console it
// reports to: the readers behind the common fields of every telemetry request. Each
// takes the installation directory and the main daemon's registry ("quorind"),
// defaulted to the process's own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/host/install_dir.h"
#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"

namespace velmora::agent::kelvo {

// The product version until the manifest names another.
inline constexpr const char* kDefaultProductVersion = "7.9.0.200306";

// Display name, product id, version (from the manifest, read once per process), locale
// and, when the registry holds it as a string, the update ring (else left as given).
void getProductInfo(std::string& displayName, int32_t& productId, std::string& productVersion, std::string& locale,
                    std::string& updateRing,
                    const SettingsRegistryRead& registry = getSettingsRegistry(kDaemonStoreName),
                    const std::filesystem::path& installDir = installPath());

// The company and console hardware ids of <install>/etc/stelkng/stelkng.jso (each left
// as given unless the file holds it as a string), and the company chain of the
// registry appended in the order of its child names.
void getCompanyInfo(std::string& companyId, std::vector<std::string>& companyChain, std::string& consoleHardwareId,
                    const SettingsRegistryRead& registry = getSettingsRegistry(kDaemonStoreName),
                    const std::filesystem::path& installDir = installPath());

// The console's server name and type ("cloud" or "on-prem") from the address list of
// <install>/etc/stelkng/stelkng.jso.
void getConsoleInfo(std::string& serverName, std::string& consoleType,
                    const std::filesystem::path& installDir = installPath());

// The "version" string of a manifest file, or fallback when the file is missing,
// unreadable or malformed or its "version" is not a string.
std::string manifestVersion(const std::filesystem::path& manifest, const std::string& fallback);
// Replaces the process-wide product version from <installDir>/etc/manifest.json.
void readProductVersion(const std::filesystem::path& installDir);
// readProductVersion on the first call of the process only.
void initProductVersionOnce(const std::filesystem::path& installDir);
// The process-wide product version.
const std::string& productVersion();

}  // namespace velmora::agent::kelvo
