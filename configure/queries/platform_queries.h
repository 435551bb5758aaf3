#pragma once
// --cloud-platform, --cloud-instanceid, --distro-pkgmgr and --distro-pkgfmt: one word
// about the machine on standard output, or an error on standard error and 1.
#include <iostream>

#include "agent/cloud/cloud_platform.h"
#include "configure/distro/distro_info.h"

namespace velmora::configure {

// The provider ("aws", "gcp", "azure"), respectively the instance id, of a detected
// platform; "Error: no cloud platform has been detected" otherwise.
int printCloudPlatform(const agent::CloudPlatform& platform, std::ostream& out = std::cout, std::ostream& err = std::cerr);
int printCloudInstanceId(const agent::CloudPlatform& platform, std::ostream& out = std::cout, std::ostream& err = std::cerr);

// "apt", "dnf", "tdnf", "yum" or "zypper"; "deb" or "rpm".
int printPackageManager(PackageManagerKind manager, std::ostream& out = std::cout, std::ostream& err = std::cerr);
int printPackageFormat(PackageFormat format, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace velmora::configure
