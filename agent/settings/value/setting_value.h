#pragma once
// A setting's value as the store holds it and lookups return it.
#include <cstdint>
#include <string>
#include <variant>

#include "agent/settings/value/insertion_ordered_map.h"

namespace velmora::agent {

struct SettingValue {
  // True when no value is held: the path is absent, or the entry was stored without one.
  bool isNull = true;
  // Meaningful only while isNull is false. The alternatives keep this order:
  // 0 boolean, 1 signed 64-bit integer, 2 byte string.
  std::variant<bool, int64_t, std::string> value = false;

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// The values of one store, keyed by setting path, in the order they were inserted
// (a store loaded from its file: document order).
using SettingsMap = InsertionOrderedMap<SettingValue>;

}  // namespace velmora::agent
