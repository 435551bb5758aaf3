#pragma once
// The "common_fields" object of a telemetry request, made from one gathering.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "reporter/system_info.h"

namespace velmora::agent::kelvo {

// Set one member of an object: a string only when not empty, an unsigned number only
// when not 0, a boolean always. An existing member is replaced.
void setJsonString(nlohmann::json& object, const std::string& key, const std::string& value);
void setJsonNumber(nlohmann::json& object, const std::string& key, uint32_t value);
void setJsonBool(nlohmann::json& object, const std::string& key, bool value);

struct RequestIdentity {
  std::string apiKey;
  std::string sensorName;
  std::string platformName;
};

nlohmann::json commonFieldsFrom(const SystemInfo& info, const RequestIdentity& identity);

}  // namespace velmora::agent::kelvo
