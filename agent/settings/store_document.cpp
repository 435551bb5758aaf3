#include "agent/settings/store_document.h"

#include <algorithm>
#include <vector>

#include "agent/settings/setting_path.h"
#include "agent/settings/store_schema.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

json jsonOf(const SettingValue& value) {
  if (value.isNull) return nullptr;
  return std::visit([](const auto& held) { return json(held); }, value.value);
}

bool isUserConfig(const std::string& path) { return path == userConfigPrefix() || isChildPath(userConfigPrefix(), path); }
}  // namespace

const std::string& userConfigPrefix() {
  static const std::string prefix = "/userconfig";
  return prefix;
}

std::string settingJsonPointer(std::string_view path) {
  std::string pointer;
  pointer.reserve(path.size());
  for (char c : path) {
    if (c == '~') pointer += "~0";
    else pointer += c;
  }
  return pointer;
}

json buildSettingsDocument(const SettingsMap& store, int64_t timestamp) {
  std::vector<const SettingsMap::value_type*> entries;
  entries.reserve(store.size());
  for (const auto& entry : store) {
    if (!isUserConfig(entry.first)) entries.push_back(&entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  json document;
  for (const auto* entry : entries) document[json::json_pointer(settingJsonPointer(entry->first))] = jsonOf(entry->second);
  placeSchema(document, timestamp);
  return document;
}

}  // namespace velmora::agent
