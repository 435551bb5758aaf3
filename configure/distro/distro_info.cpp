/*
 * Identifies the host distribution and maps it to a package manager and a package format.
 * detectDistribution takes the name from environment variables first, then from release files
 * under a root. detectDistributionOnce caches that result for the process. detectPackageManager
 * combines the cached result with the family tables and a shared flag so that an unsupported name
 * is warned about once.
 */
#include "configure/distro/distro_info.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "configure/distro/release_files.h"

namespace velmora::configure {
namespace {

constexpr char kNameVariable[] = "VELMORA_HOST_DISTRO_NAME";
constexpr char kVersionVariable[] = "VELMORA_HOST_DISTRO_VERSION";
constexpr char kUnknown[] = "unknown";

// The first release source that gives a result, in the order distributions are
// best told apart.
std::optional<DistroInfo> readReleaseFiles(const std::filesystem::path& root) {
  // The os-release files come first, and any found one is taken as valid, even with an empty
  // version.
  for (const char* osRelease : {"etc/os-release", "usr/lib/os-release"}) {
    const OsReleaseResult result = parseOsRelease(root / osRelease);
    if (result.found) return DistroInfo{result.name, result.version, true};
  }
  using Reader = std::optional<DistroInfo> (*)(const std::filesystem::path&);
  const std::pair<const char*, Reader> older[] = {
      {"etc/centos-release", readCentosRelease}, {"etc/redhat-release", readRedhatRelease},
      {"etc/SuSE-release", readSuseRelease},     {"etc/lsb-release", readLsbRelease},
      {"etc/debian_version", readDebianVersion},
  };
  // The older files are tried in the listed order and the first reader that gives a value wins, so
  // a host with both centos-release and redhat-release reports the centos-release reading.
  for (const auto& [file, read] : older)
    if (auto info = read(root / file)) return info;
  return std::nullopt;
}

bool executable(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

const DistroFamilies& distroFamilies() {
  static const DistroFamilies families{
      {"debian", "kali", "linuxmint", "pardus", "pop", "tuxedo", "ubuntu", "zorin"},
      {"almalinux", "amzn", "azurelinux", "centos", "cloudlinux", "fedora", "kylin", "mariner", "miraclelinux", "ol",
       "openEuler", "rhel", "rocky"},
      {"opensuse-leap", "sled", "sles"},
  };
  return families;
}

void initDistroFamilies() { distroFamilies(); }

DistroInfo detectDistribution(const std::filesystem::path& root) {
  DistroInfo info;
  if (const char* name = std::getenv(kNameVariable)) {
    info.name = name;
    info.valid = true;
  }
  if (const char* version = std::getenv(kVersionVariable)) info.version = version;
  // A version variable alone does not count: with no name, the release files replace info whole
  // and drop it. A name without a version gets "any".
  if (!info.name.empty()) {
    if (info.version.empty()) info.version = "any";
  } else if (auto found = readReleaseFiles(root)) {
    info = *found;
  } else {
    // With neither source, both fields read "unknown" and valid stays false, so packageManagerOf
    // returns None.
    info.name = kUnknown;
    info.version = kUnknown;
  }
  VH_DEBUG(agent::kDistroTag << "detected distribution: " << info.name << ", version: " << info.version
                             << ", valid: " << (info.valid ? "true" : "false"));
  return info;
}

const DistroInfo& detectDistributionOnce() {
  // The static is initialized once even under concurrent first calls, so the release files are
  // read at most once per process.
  static const DistroInfo info = detectDistribution();
  return info;
}

PackageManagerKind packageManagerOf(const DistroInfo& info, bool& warned, const std::filesystem::path& root) {
  if (!info.valid) return PackageManagerKind::None;
  const DistroFamilies& families = distroFamilies();
  if (families.debian.contains(info.name)) return PackageManagerKind::Apt;
  if (families.rhel.contains(info.name)) {
    // dnf wins over tdnf, and Yum is returned without checking that yum exists.
    if (executable(root / "usr/bin/dnf")) return PackageManagerKind::Dnf;
    if (executable(root / "usr/bin/tdnf")) return PackageManagerKind::Tdnf;
    return PackageManagerKind::Yum;
  }
  if (families.suse.contains(info.name)) return PackageManagerKind::Zypper;
  // warned is set the first time, so each flag gives one warning about unsupported names.
  if (!warned) {
    warned = true;
    VH_WARNING(agent::kDistroTag << "unsupported distribution: " << info.name);
  }
  return PackageManagerKind::None;
}

PackageFormat packageFormatOf(PackageManagerKind manager) {
  switch (manager) {
    case PackageManagerKind::Apt:
      return PackageFormat::Deb;
    case PackageManagerKind::Dnf:
    case PackageManagerKind::Tdnf:
    case PackageManagerKind::Yum:
    case PackageManagerKind::Zypper:
      return PackageFormat::Rpm;
    case PackageManagerKind::None:
      break;
  }
  return PackageFormat::None;
}

PackageManagerKind detectPackageManager() {
  static std::mutex mutex;
  static bool warned = false;
  const DistroInfo& info = detectDistributionOnce();
  // The lock guards only warned; the cached info needs none.
  std::lock_guard lock(mutex);
  return packageManagerOf(info, warned);
}

PackageFormat detectPackageFormat() { return packageFormatOf(detectPackageManager()); }

}  // namespace velmora::configure
