/*
 * Writes a crash event as JSON and as a one-line description, and builds the C library version
 * text from the running glibc. The crash details are nested under crash_info. libc_version and
 * signatures_info are added only when they hold something.
 */
#include "reporter/events/crash_event.h"

#include <gnu/libc-version.h>

CrashEvent::CrashEvent() : BasicEvent(kName, velmora::agent::kelvo::kEventVersion) {}

void CrashEvent::fieldsToJson(nlohmann::json& out) const {
  // processName fills both proc_name and module_name.
  out["crash_info"] = {
      {"proc_name", processName},   {"timestamp", crashTime},          {"signal_number", signalNumber},
      {"module_name", processName}, {"module_version", moduleVersion}, {"pid", processId},
      {"fulldump_id", fullDumpId},  {"archive_size", archiveSize},
  };
  if (!libcVersion.empty()) out["libc_version"] = libcVersion;
  // Null, {} and [] are left out. A scalar such as 0 is still written, because only structured
  // values are tested for emptiness.
  if (!signaturesInfo.is_null() && !(signaturesInfo.is_structured() && signaturesInfo.empty())) {
    out["signatures_info"] = signaturesInfo;
  }
  out["av_requested_scan_type"] = requestedScanType;
  out["av_current_scan_type"] = currentScanType;
}

void CrashEvent::describe(std::ostream& out) const {
  // The cast makes signal 65 print as the number 65 rather than as a character.
  out << " | process name: " << processName << " | bin version: " << moduleVersion << " | crash time: " << crashTime
      << " | signal number: " << static_cast<unsigned>(signalNumber) << " | glibc version: " << libcVersion
      << " | signatures version: " << signaturesInfo.dump() << " | requested scan type: " << requestedScanType
      << " | current scan type: " << currentScanType;
}

namespace velmora::agent::kelvo {

std::string libcVersionText(const char* version, const char* release) {
  const std::string versionText = version != nullptr ? version : "";
  const std::string releaseText = release != nullptr ? release : "";
  if (versionText.empty()) return {};
  // For example, "2.36" with "stable" gives "2.36 stable", and "2.36" with "" gives "2.36".
  return releaseText.empty() ? versionText : versionText + " " + releaseText;
}

std::string runningLibcVersion() { return libcVersionText(gnu_get_libc_version(), gnu_get_libc_release()); }

}  // namespace velmora::agent::kelvo
