#pragma once
// The schema of a store document: /schema/version (1) and /schema/timestamp.
#include <cstdint>
#include <nlohmann/json.hpp>

namespace velmora::agent {

inline constexpr uint32_t kStoreSchemaVersion = 1;

// Accepts a document without /schema/version or with a version of at most 1, read
// as an unsigned 32-bit number (an integer keeps its low 32 bits, a floating-point
// number is truncated and clamped, a boolean counts as 0 or 1). Throws the JSON
// library's type error for any other type, std::runtime_error "unsupported schema
// version: <n>" for a higher version.
void checkSchemaVersion(const nlohmann::json& document);
// The same check given the node at /schema/version, or null when there is none.
void checkSchemaVersionNode(const nlohmann::json* version);

// Sets /schema/version to 1 and /schema/timestamp to the given seconds since the epoch.
void placeSchema(nlohmann::json& document, int64_t timestamp);

}  // namespace velmora::agent
