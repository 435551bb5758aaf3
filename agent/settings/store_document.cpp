#include "agent/settings/store_document.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/settings/setting_path.h"
#include "agent/settings/store_flatten.h"
#include "agent/settings/store_schema.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

constexpr std::string_view kAppend = "-";

json jsonOf(const SettingValue& value) {
  if (value.isNull) return nullptr;
  return std::visit([](const auto& held) { return json(held); }, value.value);
}

bool isUserConfig(const std::string& path) { return path == userConfigPrefix() || isChildPath(userConfigPrefix(), path); }

std::string quotedName(std::string_view path) { return "\"" + std::string(path) + "\""; }

// An array index as JSON pointers write it: "0", or decimal digits without a leading
// zero. A value beyond 64 bits saturates (the padding check refuses it anyway).
bool parseArrayIndex(std::string_view name, uint64_t& index) {
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (std::from_chars(name.data(), name.data() + name.size(), index).ec != std::errc{}) {
    index = std::numeric_limits<uint64_t>::max();
  }
  return true;
}

// What the entries say about one node of the document, found by its path ("" for
// the top level).
struct NodeShape {
  bool object = false;       // a child is neither an index nor "-"
  bool holdsValue = false;   // an entry with a value sits at the node itself
  std::size_t children = 0;  // distinct child names
  std::size_t indexChildren = 0;
  uint64_t maxIndex = 0;
};
using Shapes = std::unordered_map<std::string_view, NodeShape>;

// Calls visit(node path, parent path, child name) for each component of a path in
// normal form, from the top down.
template <typename Visit>
void forEachComponent(std::string_view path, Visit visit) {
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    visit(path.substr(0, slash), path.substr(0, start - 1), path.substr(start, slash - start));
    start = slash + 1;
  }
}

void checkPlaceable(const std::string& path) {
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) > kSettingsDepthLimit) {
    throw std::runtime_error("a setting path is nested deeper than " + std::to_string(kSettingsDepthLimit) +
                             " components");
  }
  if (path.empty() || path.front() != '/') {
    throw std::runtime_error("the setting path " + quotedName(path) + " does not begin with \"/\"");
  }
  if (path.find("//") != std::string::npos || path.back() == '/') {
    throw std::runtime_error("the setting path " + quotedName(path) + " has an empty component");
  }
}

Shapes shapeDocument(const std::vector<const SettingsMap::value_type*>& entries) {
  Shapes shapes;
  shapes[""].object = true;  // the top level also holds the schema
  for (const auto* entry : entries) {
    const std::string& path = entry->first;
    checkPlaceable(path);
    forEachComponent(path, [&shapes](std::string_view node, std::string_view parent, std::string_view name) {
      if (!shapes.try_emplace(node).second) return;
      NodeShape& shape = shapes[parent];
      ++shape.children;
      uint64_t index = 0;
      if (parseArrayIndex(name, index)) {
        ++shape.indexChildren;
        shape.maxIndex = std::max(shape.maxIndex, index);
      } else if (name != kAppend) {
        shape.object = true;
      }
    });
    if (!entry->second.isNull) shapes[path].holdsValue = true;
  }
  for (const auto& [node, shape] : shapes) {
    if (shape.holdsValue && shape.children > 0) {
      throw std::runtime_error("the setting " + quotedName(node) + " holds a value and has settings below it");
    }
    // Distinct indices up to maxIndex: the rest of the array are nulls.
    const uint64_t padding = shape.indexChildren == 0 ? 0 : shape.maxIndex - (shape.indexChildren - 1);
    if (!shape.object && padding > kMaxArrayPadding) {
      throw std::runtime_error("the array at " + quotedName(node) + " would be padded with " + std::to_string(padding) +
                               " nulls (at most " + std::to_string(kMaxArrayPadding) + ")");
    }
  }
  return shapes;
}

void place(json& document, const Shapes& shapes, const std::string& path, const SettingValue& value) {
  json* current = &document;
  forEachComponent(path, [&](std::string_view, std::string_view parent, std::string_view name) {
    json& container = *current;
    if (container.is_null()) container = shapes.at(parent).object ? json::object() : json::array();
    if (container.is_object()) {
      current = &container[std::string(name)];
    } else if (name == kAppend) {
      container.push_back(nullptr);
      current = &container.back();
    } else {
      uint64_t index = 0;
      parseArrayIndex(name, index);
      current = &container[static_cast<std::size_t>(index)];  // grows with nulls, bounded by the shape check
    }
  });
  *current = jsonOf(value);
}
}  // namespace

const std::string& userConfigPrefix() {
  static const std::string prefix = "/userconfig";
  return prefix;
}

json buildSettingsDocument(const SettingsMap& store, int64_t timestamp) {
  std::vector<const SettingsMap::value_type*> entries;
  entries.reserve(store.size());
  for (const auto& entry : store) {
    if (isUserConfig(entry.first)) continue;
    if (entry.first == "/") {
      if (!entry.second.isNull) throw std::runtime_error("a value at the setting path \"/\" cannot be saved");
      continue;  // a null at the top level is replaced by the object anyway
    }
    entries.push_back(&entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  const Shapes shapes = shapeDocument(entries);
  json document = json::object();
  for (const auto* entry : entries) place(document, shapes, entry->first, entry->second);
  placeSchema(document, timestamp);
  return document;
}

}  // namespace velmora::agent
