#pragma once
// --proxy-string: the proxy URL a caller can put into its http_proxy and https_proxy
// variables, from the command line or else from the store's update-proxy settings.
#include <cstddef>
#include <functional>
#include <string>

#include "agent/settings/value/setting_value.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// libcurl's URL escaping: every byte but ASCII letters, digits and "-._~" becomes
// "%" and two upper-case hexadecimal digits. Empty when libcurl returns nothing.
std::string urlEncode(const char* text, std::size_t length);

// Looks a setting up by path; a null value when it is absent.
using SettingLookup = std::function<agent::SettingValue(const std::string& path)>;
// The lookup of the main daemon's store "quorind" (an unreadable store reads empty).
agent::SettingValue readDaemonSetting(const std::string& path);

// Prints "http://[user[:password]@]server" and a newline and returns 0, or reports
// on standard error and returns 1. Without a server on the command line the update
// proxy settings replace server, user and password when they are enabled. The
// credentials are percent-encoded; the server is printed as given, without scheme.
int printProxyString(const ToolOptions& options, const ToolStreams& streams,
                     const SettingLookup& lookup = readDaemonSetting);

int handleProxyString(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
