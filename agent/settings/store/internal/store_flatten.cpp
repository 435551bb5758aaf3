/*
 * Turns a parsed store document into path-keyed values. flattenSettings walks a node's members or
 * elements; past the depth limit it stores nothing and only asks holdsValues whether anything is
 * lost. flattenMember stores scalars and recurses one level deeper into containers. Every store
 * uses try_emplace, so an entry the map held, or one an earlier member wrote at the same path,
 * keeps its value.
 */
#include "agent/settings/store/internal/store_flatten.h"

#include <vector>

#include "agent/config/saturating_truncate.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// At the top level "/" is not doubled, and an empty name adds no component, so {"a":{"":1}} stores
// 1 at /a.
std::string memberPath(const std::string& nodePath, const std::string& name) {
  if (nodePath == "/") return "/" + name;
  if (name.empty()) return nodePath;
  return nodePath + "/" + name;
}

// True when anything below node would be stored. Iterative: the part of a document
// beyond the depth limit may be nested arbitrarily deep.
bool holdsValues(const json& node) {
  // Empty containers and null or binary leaves hold nothing, so a chain of empty objects reports
  // no loss.
  std::vector<const json*> pending{&node};
  while (!pending.empty()) {
    const json* current = pending.back();
    pending.pop_back();
    if (!current->is_structured()) {
      if (!current->is_null() && !current->is_binary()) return true;
      continue;
    }
    for (const json& child : *current) pending.push_back(&child);
  }
  return false;
}

void store(SettingsMap& map, const std::string& path, SettingValue value) { map.try_emplace(path, std::move(value)); }

bool flattenMember(SettingsMap& map, const json& member, const std::string& path, int depth) {
  switch (member.type()) {
    case json::value_t::object:
      return flattenSettings(map, member, path, depth + 1);
    case json::value_t::array: {
      bool complete = true;
      for (std::size_t i = 0; i < member.size(); ++i) {
        // The call comes first so every element is walked even after one reported a loss. Elements
        // are nodes one level deeper, so a scalar element past the limit is dropped while a scalar
        // object member is stored.
        complete = flattenSettings(map, member[i], path + "/" + std::to_string(i), depth + 1) && complete;
      }
      return complete;
    }
    case json::value_t::string:
      store(map, path, SettingValue{false, member.get<std::string>()});
      return true;
    case json::value_t::boolean:
      store(map, path, SettingValue{false, member.get<bool>()});
      return true;
    case json::value_t::number_integer:
      store(map, path, SettingValue{false, member.get<int64_t>()});
      return true;
    // 18446744073709551615 is stored as -1.
    case json::value_t::number_unsigned:  // above the signed range it keeps its 64 bits
      store(map, path, SettingValue{false, static_cast<int64_t>(member.get<uint64_t>())});
      return true;
    case json::value_t::number_float:
      // 3.7 becomes 3, -3.7 becomes -3, and 1e300 clamps to INT64_MAX.
      store(map, path, SettingValue{false, saturatingTruncate<int64_t>(member.get<double>())});
      return true;
    default:  // null, binary
      return true;
  }
}
}  // namespace

bool flattenSettings(SettingsMap& map, const json& node, const std::string& path, int depth) {
  if (depth >= kSettingsDepthLimit) return !holdsValues(node);
  if (node.is_object()) {
    bool complete = true;
    for (auto member = node.begin(); member != node.end(); ++member) {  // ascending byte order of names
      complete = flattenMember(map, *member, memberPath(path, member.key()), depth) && complete;
    }
    return complete;
  }
  if (node.is_array()) {
    bool complete = true;
    for (std::size_t i = 0; i < node.size(); ++i) {
      complete = flattenMember(map, node[i], memberPath(path, std::to_string(i)), depth) && complete;
    }
    return complete;
  }
  return flattenMember(map, node, path, depth);
}

}  // namespace velmora::agent
