#pragma once
// The default registry name: the executable's file name without its extension.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::agent {

// The last component of a path without its extension: the part before its last
// ".", unless that "." is the first character (then the whole component).
std::string registryNameFromPath(std::string_view path);

// The registry name of the executable that the link names; empty when the link
// cannot be read.
std::string readRegistryName(const std::filesystem::path& exeLink);

// readRegistryName("/proc/self/exe"), computed once per process.
const std::string& defaultRegistryName();

}  // namespace velmora::agent
