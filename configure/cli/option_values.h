#pragma once
// What an option stores into the option values when the parser meets it. Each row of
// the option table names one of these; the plain ones are templates over the field.
#include <optional>
#include <string>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Stores the option's argument (nullptr when it has none); returns an exit status
// when the option ends the run there and then (-h, -V, a bad --logger-pid), having
// written what it says through streams.
using OptionStore = std::optional<int> (*)(ToolOptions& options, const char* argument, const std::string& program,
                                           const ToolStreams& streams);

template <auto Field>
std::optional<int> storeText(ToolOptions& options, const char* argument, const std::string&, const ToolStreams&) {
  options.*Field = argument;
  return std::nullopt;
}

template <auto Field>
std::optional<int> appendText(ToolOptions& options, const char* argument, const std::string&, const ToolStreams&) {
  (options.*Field).emplace_back(argument);
  return std::nullopt;
}

template <auto Field, bool Value>
std::optional<int> storeFlag(ToolOptions& options, const char*, const std::string&, const ToolStreams&) {
  options.*Field = Value;
  return std::nullopt;
}

// -h and -V: print and end the run with 0.
std::optional<int> showUsage(ToolOptions& options, const char* argument, const std::string& program,
                             const ToolStreams& streams);
std::optional<int> showVersion(ToolOptions& options, const char* argument, const std::string& program,
                               const ToolStreams& streams);
// --logger-pid: decimal signed 32-bit, leading blanks and a sign allowed, trailing
// text ignored; anything else ends the run with "invalid PID: <argument>".
std::optional<int> storeLoggerPid(ToolOptions& options, const char* argument, const std::string& program,
                                  const ToolStreams& streams);
// --proxy-password: decoded at once; a text that does not decode ends the run.
std::optional<int> storeProxyPassword(ToolOptions& options, const char* argument, const std::string& program,
                                      const ToolStreams& streams);
// --enablelogs and --disablelogs with their optional "extended" or "trace".
std::optional<int> storeLogsEnabled(ToolOptions& options, const char* argument, const std::string& program,
                                    const ToolStreams& streams);
std::optional<int> storeLogsDisabled(ToolOptions& options, const char* argument, const std::string& program,
                                     const ToolStreams& streams);
// --deliverall with its optional "default" or "keep".
std::optional<int> storeArchiveMode(ToolOptions& options, const char* argument, const std::string& program,
                                    const ToolStreams& streams);

}  // namespace velmora::configure
