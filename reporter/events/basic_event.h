#pragma once
// The root of the reporter's events. Each event contributes its members to the
// "data" of a telemetry request through toJson.
#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::agent::kelvo {

class BasicEvent {
 public:
  // Copies name and version and takes the event time: milliseconds since the Unix
  // epoch, or 0 (with an error logged) when the clock cannot be read.
  BasicEvent(std::string name, std::string version);
  virtual ~BasicEvent() = default;

  virtual bool isValid() const { return true; }
  // Writes the class's own members into out (an object or null).
  virtual void fieldsToJson(nlohmann::json&) const {}
  // Appends a one-line human-readable form, no line end.
  virtual void describe(std::ostream&) const {}

  // "event_name", "event_version" and "event_time", then the class's own members.
  void toJson(nlohmann::json& out) const;

  std::string eventName;
  std::string eventVersion;
  uint64_t eventTime = 0;
};

// The version of every event of this reporter.
inline constexpr const char* kEventVersion = "1.0";

}  // namespace velmora::agent::kelvo
