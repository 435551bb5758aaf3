#pragma once
// The record of one change of the registry: what it replaced or removed and what it
// sets, by path.
#include <map>
#include <string>
#include <utility>

#include "agent/settings/value/setting_value.h"

namespace velmora::agent {

using SettingValues = std::map<std::string, SettingValue>;
// For each changed path, the old and the new value.
using SettingChanges = std::map<std::string, std::pair<SettingValue, SettingValue>>;

struct ChangeSet {
  SettingValues previous;
  SettingValues current;
};

}  // namespace velmora::agent
