#pragma once
// The antimalware scan types that modify and crash events report: 1 remote scanning,
// 2 light and 3 full scanning with remote scanning enabled, 4 light and 5 full local
// scanning, 0 none.
#include <cstdint>
#include <functional>
#include <string_view>

#include "reporter/events/daemon_settings.h"

namespace velmora::agent::kelvo {

struct ScanTypes {
  uint32_t requested = 0;
  uint32_t current = 0;
};

// The scan types for a scan-type text (compared without regard to case) and the two
// remote-scan flags: the requested type is the current one only when remote scanning
// is available, else the local fallback is current.
ScanTypes scanTypesFor(std::string_view scanType, bool remoteScanEnabled, bool remoteScanAvailable);

using DaemonScanSettingsReader = std::function<DaemonScanSettings()>;

// Sets both from the main daemon's settings; throws when they cannot be read.
void getScanTypes(uint32_t& requested, uint32_t& current,
                  const DaemonScanSettingsReader& read = readDaemonScanSettings);

}  // namespace velmora::agent::kelvo
