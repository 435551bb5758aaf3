/*
 * Reads and writes the /schema members of a store document through one /schema/version pointer
 * that is built once.
 */
#include "agent/settings/store/internal/store_schema.h"

#include <stdexcept>
#include <string>

#include "agent/config/saturating_truncate.h"

namespace velmora::agent {
namespace {
using nlohmann::json;
const json::json_pointer& versionPointer() {
  static const json::json_pointer pointer("/schema/version");
  return pointer;
}
}  // namespace

void checkSchemaVersion(const json& document) {
  checkSchemaVersionNode(document.contains(versionPointer()) ? &document.at(versionPointer()) : nullptr);
}

void checkSchemaVersionNode(const json* found) {
  if (found == nullptr) return;
  const json& node = *found;
  // A float is truncated, so 1.9 passes as 1, while 2.5 reads as 2 and throws.
  const uint32_t version =
      node.is_number_float() ? saturatingTruncate<uint32_t>(node.get<double>()) : node.get<uint32_t>();
  if (version > kStoreSchemaVersion) throw std::runtime_error("unsupported schema version: " + std::to_string(version));
}

void placeSchema(json& document, int64_t timestamp) {
  // operator[] creates /schema when it is missing; the JSON library throws when /schema holds a
  // value or an array.
  document[versionPointer()] = kStoreSchemaVersion;
  document[json::json_pointer("/schema/timestamp")] = timestamp;
}

}  // namespace velmora::agent
