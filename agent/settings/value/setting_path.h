#pragma once
// Setting paths: absolute, slash-separated keys such as /global/cloud/proxy/host,
// compared byte for byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::agent {

// One leading "/", no empty component, no trailing "/" (except the root "/").
// Runs of slashes collapse; nothing else changes; an empty input gives "/".
std::string normalizeSettingPath(std::string_view path);

// True when path lies strictly below parent. An empty parent takes every path that
// begins with "/"; a parent ending in "/" is its own boundary.
bool isChildPath(std::string_view parent, std::string_view path);

// The remainder of path below parent. Throws std::invalid_argument "not a parent"
// unless isChildPath(parent, path).
std::string relativeSettingPath(std::string_view parent, std::string_view path);

// The number of components of the path once normalised ("/" has none), counted
// without building the normal form.
std::size_t settingPathDepth(std::string_view path);

// base and component joined with exactly one "/" between; an empty component
// leaves base unchanged.
std::string joinSettingPath(std::string_view base, std::string_view component);

// The name of the child that a remainder (relativeSettingPath) lies in: the part
// before its first "/", "/" for a remainder that begins with one, empty for empty.
std::string childSettingName(std::string_view remainder);

}  // namespace velmora::agent
