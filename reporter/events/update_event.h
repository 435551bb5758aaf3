#pragma once
#include <memory>
#include <string>

#include "reporter/events/product_event.h"

class UpdateEvent : public ProductEvent {
 public:
  static constexpr const char* kName = "m_sensor_update";
  UpdateEvent(uint16_t status, std::string statusText);
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  // The command line's texts, unchanged.
  std::string previousProductVersion;
  std::string updateRing;
  std::string updateFromCloud;
  std::string updateServerPort;
  std::string pinnedVersion;
  std::string scriptLogContents;
};

namespace velmora::agent::kelvo {

// The leading decimal number of a port text as a 32-bit value, 0 when there is none
// ("n/a" gives 0, "443x" 443).
int32_t updateServerPortNumber(const std::string& text);

// An update event from the command line's texts; empty when the status is not a
// 16-bit number or the event cannot be allocated.
std::unique_ptr<UpdateEvent> createUpdateEvent(const std::string& status, const std::string& previousProductVersion,
                                               const std::string& updateRing, const std::string& updateFromCloud,
                                               const std::string& statusText, const std::string& updateServerPort,
                                               const std::string& pinnedVersion, const std::string& scriptLogContents);

}  // namespace velmora::agent::kelvo
