#pragma once
// Readers of the distribution release files. Each gives no result when its file does
// not open or holds nothing it recognises.
#include <filesystem>
#include <optional>
#include <string>

#include "configure/distro/distro_info.h"

namespace velmora::configure {

struct OsReleaseResult {
  std::string name;
  std::string version;
  bool valid = false;
  bool found = false;
};

// "ID=" and "VERSION_ID=" of an os-release file; the version is "any" when absent.
OsReleaseResult parseOsRelease(const std::filesystem::path& path);

// The older release files of single families, below the given root.
std::optional<DistroInfo> readCentosRelease(const std::filesystem::path& path);
std::optional<DistroInfo> readRedhatRelease(const std::filesystem::path& path);
std::optional<DistroInfo> readSuseRelease(const std::filesystem::path& path);
std::optional<DistroInfo> readLsbRelease(const std::filesystem::path& path);
std::optional<DistroInfo> readDebianVersion(const std::filesystem::path& path);

}  // namespace velmora::configure
