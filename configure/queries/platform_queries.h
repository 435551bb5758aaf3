#pragma once
// --cloud-platform, --cloud-instanceid, --distro-pkgmgr and --distro-pkgfmt: one word
// about the machine on standard output, or an error on standard error and 1.
#include <iosfwd>

#include "agent/cloud/cloud_platform.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/distro/distro_info.h"

namespace velmora::configure {

// The provider ("aws", "gcp", "azure"), respectively the instance id, of a detected
// platform; "Error: no cloud platform has been detected" otherwise.
int printCloudPlatform(const agent::CloudPlatform& platform, std::ostream& out, std::ostream& err);
int printCloudInstanceId(const agent::CloudPlatform& platform, std::ostream& out, std::ostream& err);

// "apt", "dnf", "tdnf", "yum" or "zypper"; "deb" or "rpm".
int printPackageManager(PackageManagerKind manager, std::ostream& out, std::ostream& err);
int printPackageFormat(PackageFormat format, std::ostream& out, std::ostream& err);

// The four actions on this machine: its cloud platform, its distribution's tools.
int handleCloudPlatform(const ToolOptions& options, const ToolStreams& streams);
int handleCloudInstanceId(const ToolOptions& options, const ToolStreams& streams);
int handleDistroPackageManager(const ToolOptions& options, const ToolStreams& streams);
int handleDistroPackageFormat(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
