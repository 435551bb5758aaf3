#pragma once
// --check-feature: whether this product version knows a feature by that name
// (whatever is installed).
#include <array>
#include <iosfwd>
#include <string>
#include <string_view>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

inline constexpr std::array<std::string_view, 17> knownFeatureNames = {
    "FileScan",
    "FileScan.Yara",
    "UpdateServer",
    "AntiExploit",
    "EventCorrelator",
    "PatchManagement",
    "PatchManagementServer",
    "VulnerabilityAssessment",
    "ConditionalRunner",
    "ContainerProtection",
    "RemoteScan",
    "NetworkMonitor",
    "IntegrityMonitor",
    "Ambrel",
    "BehavioralScan",
    "ActivityMonitor",
    "Firewall",
};

// "1" and 0 for a listed name (exact, case-sensitive); otherwise "checkFeature
// unknown : <name>" on err, "0" and 1. Neither line has a line end.
int checkFeature(const std::string& name, std::ostream& out, std::ostream& err);

// --check-feature on its name.
int handleCheckFeature(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
