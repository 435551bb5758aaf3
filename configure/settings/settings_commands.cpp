#include "configure/settings/settings_commands.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "agent/fs/atomic_file.h"
#include "agent/fs/file_lock.h"
#include "agent/fs/path_walk.h"
#include "agent/host/ascii_text.h"
#include "agent/process/process_memory.h"
#include "agent/settings/daemon_store.h"
#include "agent/settings/registry_access.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/store_path.h"
#include "agent/settings/value/setting_path.h"
#include "configure/action/result_output.h"

namespace velmora::configure {
namespace {

constexpr const char* kStoreName = agent::kDaemonStoreName;
constexpr const char* kExpectedAssignment = "expected a <setting>=<value> string\n";
constexpr const char* kLockSuffix = ".lock";
// How long a run waits for the store's lock before it gives up.
constexpr std::chrono::seconds kStoreLockWait{10};

constexpr std::string_view kReadableSettingPaths[] = {
    "/modules/onaccess/installed",
    "/modules/ondemand/installed",
    "/modules/antimalware/installed",
    "/modules/malwaremonitor/installed",
    "/modules/edr/installed",
    "/modules/vulnerabilityassessment/installed",
    "/modules/antiexploit/installed",
    "/modules/containers/installed",
    "/modules/integritymonitor/installed",
    "/global/systemInfo/isVM",
    "/global/systemInfo/isSlowMachine",
    "/global/systemInfo/instanceIdEc2",
    "/global/systemInfo/instanceIdAzure",
    "/modules/update/scheduled/product/locations",
    "/modules/antimalware/scanType",
    "/modules/update/scheduled/product/updateRing",
    "/modules/patchmanagement/path",
    "/modules/quarantine-private/basepath",
    "/global/uninstall_link",
    "/global/installer/proxy/server",
    "/global/installer/proxy/port",
    "/global/installer/proxy/user",
    "/global/installer/proxy/password",
};

// An exclusive lock on "<store>.lock", taken before the store is loaded and held
// until the process ends: concurrent runs of the tool then each load what the one
// before saved, and none loses another's change. A run that cannot have it within
// the wait (another "-s -" waiting on its input holds it) fails and changes nothing.
void lockStore() {
  static const agent::FileLock lock = [] {
    const std::filesystem::path store = agent::settingsStorePath(kStoreName);
    // Made by the walk; a folder that cannot be made fails the lock with its reason.
    agent::makeFolders(store.parent_path());
    try {
      return agent::FileLock(store.string() + kLockSuffix, kStoreLockWait);
    } catch (const agent::FileLockBusy&) {
      throw std::runtime_error("the settings store " + store.string() + " is in use by another process");
    }
  }();
  // Every writer of the store holds this lock, so a temporary of the store's
  // replacement found now is what a killed save left: full-size, and never used again.
  [[maybe_unused]] static const size_t leftovers = agent::removeReplaceLeftovers(agent::settingsStorePath(kStoreName));
}

// The tool's writable registry: the own registry, built for "quorind" on first use,
// under the store's lock.
agent::SettingsRegistry& toolRegistry() {
  agent::keepFreedMemoryInProcess();
  lockStore();
  return agent::getOwnSettingsRegistry(kStoreName);
}

// A failure of the standard stream, with the system's reason when it left one.
int reportStreamFailure(std::ostream& err, const char* what, int error) {
  err << what;
  if (error != 0) err << ": " << std::strerror(error);
  err << '\n';
  return 1;
}

bool inputFailed(std::istream& in) { return in.bad() || (&in == &std::cin && std::ferror(stdin) != 0); }

// The value as -g prints it, with its line end.
std::string valueLine(const agent::SettingValue& value) {
  switch (value.value.index()) {
    case 0:
      return std::get<bool>(value.value) ? "true\n" : "false\n";
    case 1:
      return std::to_string(std::get<int64_t>(value.value)) + '\n';
    default:
      return std::get<std::string>(value.value) + '\n';
  }
}

}  // namespace

bool splitAssignment(const std::string& text, std::string& path, std::string& value) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  path = agent::trimSpace(std::string_view(text).substr(0, equals));
  value = text.substr(equals + 1);
  return true;
}

bool isReadableSettingPath(const std::string& path) {
  std::string_view candidate = path;
  while (!candidate.empty()) {
    for (std::string_view readable : kReadableSettingPaths) {
      if (agent::equalsIgnoringCase(candidate, readable)) return true;
    }
    const std::size_t slash = candidate.substr(0, candidate.size() - 1).rfind('/');
    if (slash == std::string_view::npos) return false;
    candidate = candidate.substr(0, slash);
  }
  return false;
}

SettingValueText typeSettingValue(const std::string& text) {
  if (text.empty()) return {true, {}};
  if (agent::equalsIgnoringCase(text, "true")) return {false, {false, true}};
  if (agent::equalsIgnoringCase(text, "false")) return {false, {false, false}};
  if (agent::allDigits(text)) {
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc{} || end != text.data() + text.size()) {
      throw std::out_of_range("setting value out of range for a signed 64-bit integer: " + text);
    }
    return {false, {false, number}};
  }
  return {false, {false, text}};
}

int printSetting(const std::string& path, const ToolStreams& streams) {
  if (!isReadableSettingPath(path)) {
    streams.err << "cannot read setting \"" << path << "\" (permission denied)\n";
    return 1;
  }
  // The store keeps only the one value looked up: the lookup of a read-only registry
  // of the store, without building the rest of it.
  const std::string key = agent::normalizeSettingPath(path);
  agent::keepFreedMemoryInProcess();
  const agent::LoadedStore loaded = agent::loadSettingsStore(agent::settingsStorePath(kStoreName), {}, &key);
  const auto found = loaded.store.find(key);
  const agent::SettingValue value = found == loaded.store.end() ? agent::SettingValue{} : found->second;
  if (value.isNull) {
    streams.err << "cannot read setting \"" << path << "\"\n";
    return 1;
  }
  return endWithResult(streams.out, streams.err, valueLine(value));
}

int setSetting(const std::string& path, const std::string& valueText, std::ostream& err) {
  agent::SettingsRegistry& registry = toolRegistry();
  registry.requireLoaded();
  const SettingValueText typed = typeSettingValue(valueText);
  try {
    registry.saveChange(path, typed.erase ? agent::SettingValue{} : typed.value);
  } catch (const agent::SettingsSaveError& e) {
    err << e.what() << '\n';
    return 1;
  }
  return 0;
}

int setSettingsFromStdin(std::istream& in, std::ostream& err) {
  for (std::string line;;) {
    errno = 0;
    if (!std::getline(in, line)) break;
    std::string path, value;
    if (!splitAssignment(line, path, value)) {
      err << kExpectedAssignment;
      return 1;
    }
    if (const int result = setSetting(path, value, err); result != 0) return result;
  }
  if (inputFailed(in)) return reportStreamFailure(err, "failed to read standard input", errno);
  return 0;
}

int setSettingArgument(const std::string& argument, const ToolStreams& streams) {
  std::ostream& err = streams.err;
  const std::string trimmed = agent::trimSpace(argument);
  if (trimmed == "-") return setSettingsFromStdin(streams.in, err);
  std::string path, value;
  if (!splitAssignment(trimmed, path, value)) {
    err << kExpectedAssignment;
    return 1;
  }
  return setSetting(path, value, err);
}

int handleGetSetting(const ToolOptions& options, const ToolStreams& streams) {
  return printSetting(options.settingArgument.value_or(""), streams);
}

int handleSetSetting(const ToolOptions& options, const ToolStreams& streams) {
  return setSettingArgument(options.settingArgument.value_or(""), streams);
}

}  // namespace velmora::configure
