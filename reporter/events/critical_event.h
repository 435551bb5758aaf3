/*
 * Declares the event for a critical issue: a numeric code plus an issue text and an error text,
 * sent under the name m_critical_issue_occurred.
 */
#pragma once
#include <cstdint>
#include <string>

#include "reporter/events/basic_event.h"

class StandaloneCriticalEvent : public velmora::agent::kelvo::BasicEvent {
 public:
  static constexpr const char* kName = "m_critical_issue_occurred";
  StandaloneCriticalEvent(uint16_t errorCode, std::string issue, std::string error);
  void fieldsToJson(nlohmann::json& out) const override;
  void describe(std::ostream& out) const override;

  std::string issue;
  std::string error;
  uint16_t errorCode = 0;
};
