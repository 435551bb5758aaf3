#pragma once
// Which Linux distribution the tool runs on, and the package manager and package
// format that follow from it. Detection runs once per process, on first use.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace velmora::configure {

struct DistroInfo {
  std::string name;
  std::string version;
  bool valid = false;  // false until a source gives a result
};

enum class PackageManagerKind : int { None = 0, Apt = 1, Dnf = 2, Tdnf = 3, Yum = 4, Zypper = 5 };
enum class PackageFormat : int { None = 0, Deb = 1, Rpm = 2 };

// The identifier sets that name a family's package manager (exact, case-sensitive).
struct DistroFamilies {
  std::set<std::string_view> debian;
  std::set<std::string_view> rhel;
  std::set<std::string_view> suse;
};
const DistroFamilies& distroFamilies();
// Builds the family sets; part of the tool's start-up.
void initDistroFamilies();

// One detection without the process-wide memory: the environment override, then the
// release files below root. Production uses "/".
DistroInfo detectDistribution(const std::filesystem::path& root = "/");
// The process-wide result, detected by the first caller.
const DistroInfo& detectDistributionOnce();

// The package manager of a detected distribution; dnf and tdnf are looked for in
// root's /usr/bin. `warned` carries the once-only "unsupported distribution" warning:
// when it is false and the name is in no family, the warning is logged and it is set.
PackageManagerKind packageManagerOf(const DistroInfo& info, bool& warned, const std::filesystem::path& root = "/");
PackageFormat packageFormatOf(PackageManagerKind manager);

// The process-wide queries.
PackageManagerKind detectPackageManager();
PackageFormat detectPackageFormat();

}  // namespace velmora::configure
