/*
 * Removes a setting and everything below it from a store and, when the key ends in a component of
 * digits only, treats that component as an array index and shifts each later element of the same
 * array down by one. eraseSettingsSubtree parses the index before touching the map, then does one
 * pass that removes and records the subtree and, for an index, a second pass that renumbers
 * siblings. settingsEraseReach names the path that such an erase can change.
 */
#include "agent/settings/internal/store_erase.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "agent/host/ascii_text.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {
namespace {

// A component made of digits only, as a 32-bit index; false when out of range.
bool parseIndex(std::string_view text, int32_t& out) {
  // Fails when from_chars reports an error, such as result_out_of_range for "99999999999", or when
  // characters are left over after the number.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::string_view lastComponent(const std::string& key, std::size_t lastSlash) {
  // With no slash this gives an empty view; for "/a/b" the last slash is at 2 and the result is
  // "b".
  return lastSlash == std::string::npos ? std::string_view{} : std::string_view(key).substr(lastSlash + 1);
}

}  // namespace

std::string settingsEraseReach(const std::string& key) {
  const std::size_t lastSlash = key.rfind('/');
  // For example, "/list/1" gives "/list", "/1" gives "/" because its slash is at 0, and "/a" is
  // returned unchanged.
  if (!allDigits(lastComponent(key, lastSlash))) return key;
  return lastSlash == 0 ? "/" : key.substr(0, lastSlash);
}

void eraseSettingsSubtree(SettingsMap& store, const std::string& key, SettingValues& previous) {
  const std::size_t lastSlash = key.rfind('/');
  const std::string_view last = lastComponent(key, lastSlash);
  const bool isIndex = allDigits(last);
  int32_t removedIndex = 0;
  // Checked first, so that a failing erase leaves the store as it was.
  if (isIndex && !parseIndex(last, removedIndex)) throw std::out_of_range("stoi");

  for (auto it = store.begin(); it != store.end();) {
    if (it->first == key || isChildPath(key, it->first)) {
      // emplace does not overwrite, so a value that previous already holds for this path is kept.
      previous.emplace(it->first, it->second);
      it = store.erase(it);
    } else {
      ++it;
    }
  }
  if (!isIndex) return;

  const std::string parent = key.substr(0, lastSlash);
  std::vector<std::pair<std::string, SettingValue>> moved;
  moved.reserve(131072);
  for (auto it = store.begin(); it != store.end();) {
    if (!isChildPath(parent, it->first)) {
      ++it;
      continue;
    }
    const std::string remainder = relativeSettingPath(parent, it->first);
    const std::size_t slash = remainder.find('/');
    const std::string_view first = std::string_view(remainder).substr(0, slash);
    int32_t index = 0;
    // This skips names that are not digits, indices beyond 32 bits, and indices at or below the
    // removed one. After erasing "/list/1", "/list/0/x" stays and "/list/3/x" is moved.
    if (!allDigits(first) || !parseIndex(first, index) || index <= removedIndex) {
      ++it;
      continue;
    }
    // For "/list/3/x", remainder is "3/x", so target is "/list/2" with "/x" appended below it.
    std::string target = joinSettingPath(parent, std::to_string(index - 1));
    if (slash != std::string::npos) target = joinSettingPath(target, std::string_view(remainder).substr(slash));
    moved.emplace_back(std::move(target), std::move(it->second));
    it = store.erase(it);
  }
  // Reinserting only after the scan means a moved entry cannot be met and shifted again. emplace
  // leaves any entry already at the new path in place, and the moved value is dropped.
  for (auto& [path, value] : moved) store.emplace(std::move(path), std::move(value));
}

}  // namespace velmora::agent
