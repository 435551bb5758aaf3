#pragma once
// Removing a subtree from a store, with the renumbering of later array elements.
#include <string>

#include "agent/settings/internal/change_set.h"

namespace velmora::agent {

// Removes the entry at the normalised key and every entry below it, recording each
// removed value in previous unless previous already holds its path. When the key's
// last component is made of digits only, it is an array index: every later element
// of that array (a sibling component made of digits only and greater than it) moves
// down by one, its value unchanged and not recorded; a moved entry whose new path is
// taken is dropped. An index beyond a signed 32-bit integer throws
// std::out_of_range "stoi" before anything is removed.
void eraseSettingsSubtree(SettingsMap& store, const std::string& key, SettingValues& previous);

// The path at and below which eraseSettingsSubtree of the normalised key can change
// entries: the array's path for an index (its later elements move), else the key.
std::string settingsEraseReach(const std::string& key);

}  // namespace velmora::agent
