/*
 * Turns a scan-type name and two remote-scan flags into requested and current scan-type numbers
 * through a three-row rule table. getScanTypes fetches those inputs from the daemon's settings
 * through a reader that callers can replace.
 */
#include "reporter/events/scan_types.h"

#include <array>
#include "agent/host/ascii_text.h"

namespace velmora::agent::kelvo {
namespace {

struct ScanTypeRule {
  std::string_view name;
  // The number used when remote scanning is enabled.
  uint32_t withRemoteScan;
  uint32_t local;  // also the fallback when remote scanning is not available
};

constexpr std::array<ScanTypeRule, 3> kRules = {{
    {"remote", 1, 0},
    {"light", 2, 4},
    {"full", 3, 5},
}};

}  // namespace

ScanTypes scanTypesFor(std::string_view scanType, bool remoteScanEnabled, bool remoteScanAvailable) {
  for (const ScanTypeRule& rule : kRules) {
    if (!equalsIgnoringCase(scanType, rule.name)) continue;
    const uint32_t requested = remoteScanEnabled ? rule.withRemoteScan : rule.local;
    // For example light, enabled and not available: requested is 2, and current falls back to the
    // local 4.
    return {requested, remoteScanAvailable ? requested : rule.local};
  }
  // An unknown name, or one with stray spaces, gives 0 for both.
  return {};
}

void getScanTypes(uint32_t& requested, uint32_t& current, const DaemonScanSettingsReader& read) {
  // If the reader throws, neither output changes, because both are assigned only after it returns.
  const DaemonScanSettings settings = read();
  const ScanTypes types = scanTypesFor(settings.scanType, settings.remoteScanEnabled, settings.remoteScanAvailable);
  requested = types.requested;
  current = types.current;
}

}  // namespace velmora::agent::kelvo
