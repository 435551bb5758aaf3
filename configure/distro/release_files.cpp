#include "configure/distro/release_files.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <boost/regex.hpp>

#include "agent/fs/file_text.h"
#include "agent/host/ascii_text.h"

namespace velmora::configure {
namespace {

constexpr std::string_view kValueQuotes{" \t\r\n'\"", 6};
constexpr char kAnyVersion[] = "any";

// Calls onLine for each line of the file, without its line break (and without a
// carriage return before it), until onLine returns true. False when the file does
// not open.
bool forEachFileLine(const std::filesystem::path& path, const std::function<bool(const std::string&)>& onLine) {
  std::string text;
  if (!agent::readRegularFile(path, text)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (onLine(line)) break;
  }
  return true;
}

// Boost's matcher works without recursion and gives up with an exception on a line
// too complex for it, where the standard library's would run out of stack; a line it
// gives up on is a line that does not match.
bool matchLine(const std::string& line, boost::smatch& match, const boost::regex& pattern) {
  try {
    return boost::regex_match(line, match, pattern);
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string valueAfter(const std::string& line, size_t prefixLength) {
  return agent::trimChars(line.substr(prefixLength), kValueQuotes);
}

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

std::string versionOrAny(std::string version) { return version.empty() ? kAnyVersion : version; }

// The distribution named by the first line of the file that matches the pattern, with
// the version from the given group.
std::optional<DistroInfo> firstMatchingLine(const std::filesystem::path& path, const boost::regex& pattern,
                                            const char* name, int versionGroup) {
  std::optional<DistroInfo> result;
  forEachFileLine(path, [&](const std::string& line) {
    boost::smatch match;
    if (!matchLine(line, match, pattern)) return false;
    result = DistroInfo{name, match[versionGroup].str(), true};
    return true;
  });
  return result;
}

}  // namespace

OsReleaseResult parseOsRelease(const std::filesystem::path& path) {
  std::string name, version;
  forEachFileLine(path, [&](const std::string& line) {
    if (line.size() <= 2) return false;
    if (line.starts_with("ID="))
      name = valueAfter(line, 3);
    else if (line.size() > 10 && line.starts_with("VERSION_ID="))
      version = valueAfter(line, 11);
    return false;
  });
  // An identifier that trims to nothing names no distribution.
  if (name.empty()) return {};
  return {name, versionOrAny(version), true, true};
}

std::optional<DistroInfo> readCentosRelease(const std::filesystem::path& path) {
  static const boost::regex pattern(
      "^[[:space:]]*centos([[:space:]]+stream)?([[:space:]]+linux)?([[:space:]]+?release)?[[:space:]]+([0-9]+).*",
      boost::regex::perl | boost::regex::icase);
  return firstMatchingLine(path, pattern, "centos", 4);
}

std::optional<DistroInfo> readRedhatRelease(const std::filesystem::path& path) {
  static const boost::regex pattern(
      R"(^[[:space:]]*Red[[:space:]]+Hat[[:space:]]+[\s\w]+release[[:space:]]+([0-9]+)\..*$)", boost::regex::perl);
  return firstMatchingLine(path, pattern, "rhel", 1);
}

std::optional<DistroInfo> readSuseRelease(const std::filesystem::path& path) {
  static const boost::regex versionLine("^VERSION[[:space:]]*=(.*)$", boost::regex::perl);
  static const boost::regex patchLine("^PATCHLEVEL[[:space:]]*=(.*)$", boost::regex::perl);
  std::optional<std::string> version, patchLevel;
  forEachFileLine(path, [&](const std::string& line) {
    boost::smatch match;
    if (matchLine(line, match, versionLine))
      version = agent::trimChars(match[1].str(), agent::kAsciiWhiteSpace);
    else if (matchLine(line, match, patchLine))
      patchLevel = agent::trimChars(match[1].str(), agent::kAsciiWhiteSpace);
    return false;
  });
  if (!version) return std::nullopt;
  return DistroInfo{"sles", patchLevel ? *version + "." + *patchLevel : *version, true};
}

std::optional<DistroInfo> readLsbRelease(const std::filesystem::path& path) {
  static const boost::regex idLine("^DISTRIB_ID=(.*)$", boost::regex::perl);
  static const boost::regex releaseLine("^DISTRIB_RELEASE=(.*)$", boost::regex::perl);
  std::string id, release;
  forEachFileLine(path, [&](const std::string& line) {
    boost::smatch match;
    if (matchLine(line, match, idLine))
      id = agent::trimChars(match[1].str(), agent::kAsciiWhiteSpace);
    else if (matchLine(line, match, releaseLine))
      release = agent::trimChars(match[1].str(), agent::kAsciiWhiteSpace);
    return false;
  });
  if (id.empty()) return std::nullopt;
  return DistroInfo{lowerAscii(id), versionOrAny(release), true};
}

std::optional<DistroInfo> readDebianVersion(const std::filesystem::path& path) {
  std::string text;
  if (!agent::readRegularFile(path, text)) return std::nullopt;
  return DistroInfo{"debian", versionOrAny(agent::trimChars(text, agent::kAsciiWhiteSpace)), true};
}

}  // namespace velmora::configure
