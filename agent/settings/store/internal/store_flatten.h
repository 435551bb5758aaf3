#pragma once
// Turns a loaded store document into path-keyed values: nested objects become path
// components, array elements decimal index components.
#include <nlohmann/json.hpp>
#include <string>

#include "agent/settings/store/settings_store.h"

namespace velmora::agent {

// Stores every value below node, whose own path and depth are given, into map. An
// entry already in map keeps its value. Numbers become signed 64-bit integers
// (floating-point ones truncated and clamped); null is skipped. Returns false when
// values lay beyond the depth limit and were dropped.
bool flattenSettings(SettingsMap& map, const nlohmann::json& node, const std::string& path, int depth);

}  // namespace velmora::agent
