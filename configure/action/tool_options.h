#pragma once
// The option values of one run, collected in one pass over the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/crypto/secure_allocator.h"
#include "configure/action/action_code.h"

namespace velmora::configure {

struct ToolOptions {
  ActionCode action = ActionCode::None;           // the last action option wins
  std::optional<std::string> settingArgument;     // -g, -s
  std::optional<std::string> xpathArgument;       // -r, -w
  std::optional<std::string> url;                 // -f, -p, -t
  std::optional<std::string> postData;            // -d
  std::optional<std::string> installXml;          // -I
  std::vector<std::string> headers;               // -H, each appended
  bool certificateCheckOff = false;               // -k
  std::string outputFile;                         // -o
  std::optional<std::string> directory;           // -C, --stelk-directory
  std::optional<std::string> legacyLogDirectory;  // --stelk-logs
  std::optional<std::string> logFile;             // --logger
  std::optional<std::string> loggerIdent;         // --logger-ident
  int32_t loggerPid = 0;                          // --logger-pid; 0: the real process id
  std::string loggerPriority = "info";            // --logger-priority
  std::string proxyServer;                        // --proxy-server
  std::string proxyUser;                          // --proxy-user
  agent::SecureBytes proxyPassword;               // --proxy-password, decoded
  bool xmlFullPath = false;                       // --xml-full-path
  bool logsEnable = false;                        // --enablelogs, --disablelogs
  bool logsExtended = false;
  bool logsTrace = false;
  bool skipLoggingPreCheck = false;        // --fromFK
  bool archiveDefault = false;             // --deliverall=default
  bool archiveKeep = false;                // --deliverall=keep
  std::optional<std::string> featureName;  // --check-feature
  bool networkMonitorEnable = false;       // --enableeti, --disableeti
  bool firewallEnable = false;             // --enablefirewall, --disablefirewall
};

}  // namespace velmora::configure
