/*
 * Implements the module actions on the daemon configuration. Each switch loads the file and
 * returns early when the module already has the wanted state; otherwise it changes the file and
 * saves it with the service stopped around the save. The ETI switch first checks that the monitor
 * is installed and, when enabling, that the kernel release is at least 5.9. The firewall switch
 * treats an absent or non-boolean entry as installed. The listing parses the file directly as JSON
 * and prints the installed names sorted.
 */
#include "configure/services/product_modules.h"

#include <sys/utsname.h>

#include <cctype>
#include <functional>
#include <iostream>
#include <ostream>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/config/config.h"
#include "agent/fs/file_text.h"
#include "agent/host/ascii_text.h"
#include "configure/action/result_output.h"
#include "configure/servicectl/service_control.h"
#include "configure/services/module_config.h"

namespace velmora::configure {
namespace {

constexpr const char* kNetworkMonitor = "networkmonitor";
constexpr const char* kFirewall = "firewall";

// A decimal number at the start of the text; advances past it.
std::optional<unsigned long> leadingNumber(std::string_view& text) {
  const size_t digits = agent::leadingDigitCount(text);
  if (digits == 0) return std::nullopt;
  unsigned long value = 0;
  // Each digit is folded in and the value capped at 1000000, so no run of digits can overflow:
  // "99999999999999999999" reads as 1000000, still above 5.
  for (size_t i = 0; i < digits; ++i)
    value = std::min(value * 10 + static_cast<unsigned long>(text[i] - '0'), 1000000ul);
  text.remove_prefix(digits);
  return value;
}

// The change of one module boolean with the service stopped around the save.
int changeWithServiceStopped(agent::Config& config, const ControlHost& host, const ToolStreams& streams,
                             const std::function<void()>& change) {
  std::ostream& err = streams.err;
  // The stop has already run once this is built; a failed stop returns before the change, so
  // nothing is saved.
  ServiceStop stop(streams, host.searchPath);
  if (stop.stopStatus() != 0) {
    err << "Failed to stop services.\n";
    return stop.stopStatus();
  }
  change();
  config.save();  // a throw starts the service first, in ServiceStop's destructor
  // The start's own status is returned, with the file already saved.
  if (const int status = stop.start(); status != 0) {
    err << "Failed to start services.\n";
    return status;
  }
  return 0;
}

}  // namespace

std::optional<std::string> unameRelease() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

std::optional<bool> kernelSupportsEti(const std::string& release) {
  std::string_view text = release;
  const std::optional<unsigned long> major = leadingNumber(text);
  if (!major) return std::nullopt;
  std::optional<unsigned long> minor;
  // A minor number is read only after a dot: "5.15.3" gives 5 and 15, while "5." and "5" give
  // none, and a 5 without a minor counts as too old.
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    minor = leadingNumber(text);
  }
  // A major of 6 or more passes whatever follows; 5 needs a minor of 9 or more.
  return *major > 5 || (*major == 5 && minor && *minor >= 9);
}

int setEtiEnabled(bool enable, const ToolStreams& streams, const ControlHost& host) {
#if defined(__i386__)
  (void)enable;
  (void)host;
  streams.err << "NetworkMonitor is not supported on this platform.\n";
  return kNotSupported;
#else
  const std::unique_ptr<agent::Config> config = agent::createConfig(host.daemonConfigPath());
  bool installed = false;
  // Only a readable false refuses; a missing entry or a non-boolean "installed" goes on to the
  // switch.
  if (getModuleBool(*config, kNetworkMonitor, "/installed", installed) && !installed) {
    streams.err << "NetworkMonitor is not installed.\n";
    return kNotSupported;
  }
  bool current = false;
  // Already in the wanted state: returns before the kernel check and without stopping the service.
  if (getModuleBool(*config, kNetworkMonitor, "/useeti", current) && current == enable) return 0;
  // Only enabling depends on the kernel; disabling works on any release.
  if (enable) {
    const std::optional<std::string> release = host.kernelRelease();
    if (!release) {
      streams.err << "Failed to get kernel version.\n";
      return kActionFailed;
    }
    const std::optional<bool> supported = kernelSupportsEti(*release);
    if (!supported) {
      streams.err << "Failed to parse kernel version.\n";
      return kActionFailed;
    }
    if (!*supported) {
      streams.out << "Kernel version should be at least 5.9.\n";
      return kNotSupported;
    }
  }
  // Without a monitor entry the setter writes nothing, yet the service is still stopped and the
  // file saved.
  return changeWithServiceStopped(*config, host, streams,
                                  [&] { setModuleBool(*config, kNetworkMonitor, "/useeti", enable); });
#endif
}

int setFirewallEnabled(bool enable, const ToolStreams& streams, const ControlHost& host) {
  const std::unique_ptr<agent::Config> config = agent::createConfig(host.daemonConfigPath());
  bool installed = false;
  const bool read = getModuleBool(*config, kFirewall, "/installed", installed);
  // A missing entry or a non-boolean "installed" counts as installed, so enabling it does nothing.
  if (!read) installed = true;
  if (installed == enable) return 0;
  return changeWithServiceStopped(*config, host, streams, [&] {
    // An entry is appended only when none has the name; an entry whose "installed" was not a
    // boolean is overwritten in place instead.
    if (!read && findModulePath(*config, kFirewall).empty()) config->addNewModule(kFirewall);
    setModuleBool(*config, kFirewall, "/installed", enable);
  });
}

int printModules(const ToolStreams& streams, const ControlHost& host) {
  using nlohmann::json;
  json document;
  try {
    // A file that is missing or no regular file parses as empty: an error at byte 1.
    std::string text;
    agent::readBoundedFile(host.daemonConfigPath(), text);
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    streams.err << "parse error at byte " << e.byte << '\n';
    return kActionFailed;
  }
  std::set<std::string> names;
  // A top level that is not an object, or that has no "modules", lists nothing and succeeds.
  const json* modules = document.is_object() && document.contains("modules") ? &document["modules"] : nullptr;
  // Array elements or object member values; a lone value would iterate as itself.
  if (modules != nullptr && (modules->is_array() || modules->is_object())) {
    for (const json& module : *modules) {
      if (!module.is_object() || !module.contains("installed")) continue;
      const json& installed = module["installed"];
      const auto name = module.find("name");
      // The name is printed as JSON, so a string appears in quotes and a number bare.
      if (!installed.is_boolean()) {
        streams.err << "module " << (name != module.end() ? name->dump() : "without a name")
                    << " skipped: \"installed\" is not a boolean\n";
        continue;
      }
      // Uninstalled or nameless entries are dropped without a message.
      if (!installed.get<bool>() || name == module.end()) continue;
      if (!name->is_string()) {
        streams.err << "module " << name->dump() << " skipped: \"name\" is not a string\n";
        continue;
      }
      names.insert(name->get<std::string>());
    }
  }
  std::string line;
  // The set has already sorted and deduplicated the names; each is followed by a blank, and with
  // no names the output is just "\n".
  for (const std::string& name : names) line += name + ' ';
  return endWithResult(streams.out, streams.err, line + '\n');
}

// The handlers pass no host, so the default ControlHost reads this machine's installation, search
// path and kernel.
int handleNetworkMonitor(const ToolOptions& options, const ToolStreams& streams) {
  return setEtiEnabled(options.networkMonitorEnable, streams);
}

int handleFirewall(const ToolOptions& options, const ToolStreams& streams) {
  return setFirewallEnabled(options.firewallEnable, streams);
}

int handlePrintModules(const ToolOptions&, const ToolStreams& streams) { return printModules(streams); }

}  // namespace velmora::configure
