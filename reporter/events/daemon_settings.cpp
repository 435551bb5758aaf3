/*
 * Reads the antimalware scan type and the two remote-scan flags from the daemon's settings
 * registry, all into one DaemonScanSettings value.
 */
#include "reporter/events/daemon_settings.h"

#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"
#include "agent/settings/settings_registry.h"

namespace velmora::agent::kelvo {
namespace {
constexpr const char* kScanTypePath = "/modules/antimalware/scanType";
constexpr const char* kRemoteScanEnabledPath = "/modules/remoteScan/enabled";
constexpr const char* kRemoteScanAvailablePath = "/modules/remoteScan/available";
}  // namespace

DaemonScanSettings readDaemonScanSettings() {
  const SettingsRegistryRead& registry = getSettingsRegistry(kDaemonStoreName);
  // The struct's defaults are the starting values. The three getters then write into the members
  // in place.
  DaemonScanSettings settings;
  registry.getString(kScanTypePath, settings.scanType);
  registry.getBool(kRemoteScanEnabledPath, settings.remoteScanEnabled);
  registry.getBool(kRemoteScanAvailablePath, settings.remoteScanAvailable);
  return settings;
}

}  // namespace velmora::agent::kelvo
