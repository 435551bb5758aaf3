#pragma once
// -g and -s: reading and writing settings of the main daemon's store "quorind".
#include <iosfwd>
#include <string>

#include "agent/settings/setting_value.h"

namespace velmora::configure {

// Whether -g may read the path: it equals or lies below one of the readable paths,
// compared without regard to case.
bool isReadableSettingPath(const std::string& path);

// What a -s value text means: erase (an empty text), or the value to store.
struct SettingValueText {
  bool erase = false;
  agent::SettingValue value;
};
// "true"/"false" in any case: a boolean; digits only: a 64-bit integer (throws
// std::out_of_range beyond it); anything else: the string unchanged.
SettingValueText typeSettingValue(const std::string& text);

// -g: prints the value and returns 0, or reports on standard error and returns 1.
int printSetting(const std::string& path);
// Writes or erases one setting and saves the store; returns 0. Throws when the
// store file exists but could not be loaded, or for an integer out of range.
int setSetting(const std::string& path, const std::string& valueText);
// -s -: one <path>=<value> per line; 1 at the first line without "=".
int setSettingsFromStdin(std::istream& in);
// -s <argument>: trims it, "-" reads standard input, otherwise splits at "=".
int setSettingArgument(const std::string& argument);

}  // namespace velmora::configure
