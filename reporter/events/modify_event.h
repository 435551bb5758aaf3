#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "reporter/events/product_event.h"

class ModifyEvent : public ProductEvent {
 public:
  static constexpr const char* kName = "m_product_modified";
  ModifyEvent(uint16_t status, std::string statusText);
  // The feature sets and their differences (each key only when its list is not
  // empty) and the three scan types.
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  std::set<std::string> newFeatures;
  std::set<std::string> oldFeatures;
  uint32_t requestedScanType = 0;
  uint32_t currentScanType = 0;
  std::string previousScanType;  // the command line's text, unchanged
};

namespace velmora::agent::kelvo {

// The scan-type number of a previous scan type text, compared exactly: "remote" 1,
// "light" 4, "full" 5, anything else 0.
uint32_t previousScanTypeNumber(const std::string& text);

}  // namespace velmora::agent::kelvo
