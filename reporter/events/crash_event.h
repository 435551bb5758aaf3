#pragma once
#include <cstdint>
#include <string>

#include "reporter/events/basic_event.h"

class CrashEvent : public velmora::agent::kelvo::BasicEvent {
 public:
  static constexpr const char* kName = "vh_module_crashed";
  CrashEvent();
  // Only a crash of a named process is reported.
  bool isValid() const override { return !processName.empty(); }
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  std::string processName;  // also the module name
  uint32_t crashTime = 0;
  uint8_t signalNumber = 0;
  uint32_t processId = 0;
  std::string moduleVersion;
  uint32_t fullDumpId = 0;
  uint32_t archiveSize = 0;
  std::string libcVersion;        // empty: not reported
  nlohmann::json signaturesInfo;  // reported when neither null nor empty
  uint32_t requestedScanType = 0;
  uint32_t currentScanType = 0;
};

namespace velmora::agent::kelvo {

// The C library's version and release joined by one space, the version alone when
// the release is empty, and empty when the version is.
std::string libcVersionText(const char* version, const char* release);
// libcVersionText of the running C library.
std::string runningLibcVersion();

}  // namespace velmora::agent::kelvo
