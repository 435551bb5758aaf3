#pragma once
// -g and -s: reading and writing settings of the main daemon's store "quorind".
#include <iosfwd>
#include <string>

#include "agent/settings/value/setting_value.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Whether -g may read the path: it equals or lies below one of the readable paths,
// compared without regard to case.
bool isReadableSettingPath(const std::string& path);

// What a -s value text means: erase (an empty text), or the value to store.
struct SettingValueText {
  bool erase = false;
  agent::SettingValue value;
};
// Splits "<path>=<value>" at the first "=", trimming the path only; false without "=".
bool splitAssignment(const std::string& text, std::string& path, std::string& value);

// "true"/"false" in any case: a boolean; digits only: a 64-bit integer (throws
// std::out_of_range beyond it); anything else: the string unchanged.
SettingValueText typeSettingValue(const std::string& text);

// -g: prints the value on out and returns 0, or reports on err (also a failed write
// to out) and returns 1.
int printSetting(const std::string& path, const ToolStreams& streams);
// Writes or erases one setting and saves the store, holding the store's lock from
// the load on; returns 0. A save that fails is reported on err, the
// change is taken back and the result is 1. Throws, changing nothing, when the store
// file exists but could not be (wholly) loaded, for an integer out of range, a path
// deeper than the store can load and an empty path to erase.
int setSetting(const std::string& path, const std::string& valueText, std::ostream& err);
// -s -: one <path>=<value> per line; 1 at the first line without "=", the first
// that fails and a failed read of the input, reported on err. Earlier lines stay saved.
int setSettingsFromStdin(std::istream& in, std::ostream& err);
// -s <argument>: trims it, "-" reads streams.in, otherwise splits at "=".
int setSettingArgument(const std::string& argument, const ToolStreams& streams);

// -g and -s on the setting argument.
int handleGetSetting(const ToolOptions& options, const ToolStreams& streams);
int handleSetSetting(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
