/*
 * Implements the tool's -g and -s commands on the settings store named by kStoreName. Reading
 * first checks the path with isReadableSettingPath and then asks a read-only registry. Writing
 * goes through setSetting, which refuses a store that failed to load, types the value text, sets
 * or erases the path and saves the whole store after each change. setSettingArgument and
 * setSettingsFromStdin only split "<path>=<value>" text and pass each pair to setSetting, so every
 * line read from standard input is saved on its own.
 */
#include "configure/settings_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>

#include "agent/settings/registry_access.h"
#include "agent/settings/registry_writable.h"
#include "agent/settings/store_path.h"
#include "configure/text_trim.h"

namespace velmora::configure {
namespace {

constexpr const char* kStoreName = "quorind";
constexpr const char* kExpectedAssignment = "expected a <setting>=<value> string\n";

// No entry ends with a slash; isReadableSettingPath cuts one trailing segment at a time off the
// requested path until it meets an entry.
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


// Empty text is not digits. "-5" and "1.5" fail too, so typeSettingValue keeps them as strings.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tool's writable registry: the own registry, built for "quorind" on first use.
agent::SettingsRegistry& toolRegistry() { return agent::getOwnSettingsRegistry(kStoreName); }

// The cases follow the order of the alternatives of SettingValue::value: bool, int64_t, then
// string. std::get throws std::bad_variant_access when an index and a type disagree.
void printValue(std::ostream& out, const agent::SettingValue& value) {
  switch (value.value.index()) {
    case 0: out << (std::get<bool>(value.value) ? "true" : "false"); break;
    case 1: out << std::get<int64_t>(value.value); break;
    default: out << std::get<std::string>(value.value); break;
  }
  out << '\n';
}

// Splits "<path>=<value>" at the first "=", trimming the path only.
bool splitAssignment(const std::string& text, std::string& path, std::string& value) {
  // Only the first "=" splits, so "/a/b=k=v" gives the value "k=v". The value keeps its blanks, so
  // "/a/b= 5" stores the string " 5".
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  path = trimSpace(std::string_view(text).substr(0, equals));
  value = text.substr(equals + 1);
  return true;
}

}  // namespace

bool isReadableSettingPath(const std::string& path) {
  std::string_view candidate = path;
  while (!candidate.empty()) {
    for (std::string_view readable : kReadableSettingPaths) {
      if (equalsIgnoringCase(candidate, readable)) return true;
    }
    // The last character is left out of the search, so a trailing "/" is not the cut point:
    // "/a/b/" becomes "/a", not "/a/b". "/modules/edr/installed/extra" becomes
    // "/modules/edr/installed" and matches, while "/" leaves an empty search and returns false.
    const std::size_t slash = candidate.substr(0, candidate.size() - 1).rfind('/');
    if (slash == std::string_view::npos) return false;
    candidate = candidate.substr(0, slash);
  }
  return false;
}

SettingValueText typeSettingValue(const std::string& text) {
  // An empty value text means erase, and the value part stays empty.
  if (text.empty()) return {true, {}};
  if (equalsIgnoringCase(text, "true")) return {false, {false, true}};
  if (equalsIgnoringCase(text, "false")) return {false, {false, false}};
  if (allDigits(text)) {
    int64_t number = 0;
    // from_chars reports result_out_of_range once the digits exceed 9223372036854775807, for
    // example for "99999999999999999999", and the text goes into the exception. Leading zeros
    // parse, so "007" gives 7.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc{} || end != text.data() + text.size()) {
      throw std::out_of_range("setting value out of range for a signed 64-bit integer: " + text);
    }
    return {false, {false, number}};
  }
  return {false, {false, text}};
}

int printSetting(const std::string& path) {
  // The check comes before the store is opened. A refused path gets "(permission denied)" whether
  // it exists or not; an allowed path that is absent, including one written in another case, gets
  // the plain message.
  if (!isReadableSettingPath(path)) {
    std::cerr << "cannot read setting \"" << path << "\" (permission denied)\n";
    return 1;
  }
  const agent::SettingsRegistryRead registry(kStoreName);
  const agent::SettingValue value = registry.get(path);
  if (value.isNull) {
    std::cerr << "cannot read setting \"" << path << "\"\n";
    return 1;
  }
  printValue(std::cout, value);
  return 0;
}

int setSetting(const std::string& path, const std::string& valueText) {
  agent::SettingsRegistry& registry = toolRegistry();
  // Saving would replace settings that were never read.
  if (registry.loadFailed()) {
    throw std::runtime_error("the settings store " + agent::settingsStorePath(kStoreName).string() +
                             " could not be loaded; it is left unchanged");
  }
  // Typing may throw std::out_of_range before anything has changed, which leaves the store file as
  // it was.
  const SettingValueText typed = typeSettingValue(valueText);
  agent::SettingsRegistry::Impl* writable = registry.writableImpl();
  if (typed.erase) {
    // Erasing removes the whole subtree under path. It throws for an index segment too large for
    // an int, and this also happens before the save.
    writable->erase(path);
  } else {
    switch (typed.value.value.index()) {
      case 0: registry.set(path, std::get<bool>(typed.value.value)); break;
      case 1: registry.set(path, std::get<int64_t>(typed.value.value)); break;
      default: registry.set(path, std::get<std::string>(typed.value.value)); break;
    }
  }
  // The save runs with the impl's lock held in shared mode until setSetting returns.
  std::shared_lock shared(writable->lock);
  writable->save(writable->path);
  return 0;
}

int setSettingsFromStdin(std::istream& in) {
  // Each line is set and saved before the next is read, so the earlier lines stay saved when a
  // later one fails. An empty line has no "=" and ends the loop with 1. An exception from
  // setSetting also ends the loop and propagates. Lines are not trimmed as a whole, so "/b =x\r"
  // stores "x\r".
  for (std::string line; std::getline(in, line);) {
    std::string path, value;
    if (!splitAssignment(line, path, value)) {
      std::cerr << kExpectedAssignment;
      return 1;
    }
    if (const int result = setSetting(path, value); result != 0) return result;
  }
  return 0;
}

int setSettingArgument(const std::string& argument) {
  // Trimming the whole argument lets " - " select standard input and removes blanks after the
  // value, but blanks right after "=" stay: "  /a/b \t= x y  " gives path "/a/b" and value " x y".
  const std::string trimmed = trimSpace(argument);
  if (trimmed == "-") return setSettingsFromStdin(std::cin);
  std::string path, value;
  if (!splitAssignment(trimmed, path, value)) {
    std::cerr << kExpectedAssignment;
    return 1;
  }
  return setSetting(path, value);
}

}  // namespace velmora::configure
