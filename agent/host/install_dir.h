#pragma once
#include <filesystem>
#include <string>

namespace velmora::agent {

// The product's installation directory, discovered once per process:
// VHINSTALLPATH when it names a directory, else the parent of the directory holding
// libzqsdk.so in the memory map, else the parent of the executable's directory.
const std::string& installPath();

// One discovery, from the given memory map and executable link; installPath uses
// "/proc/self/maps" and "/proc/self/exe".
std::string discoverInstallDir(const std::filesystem::path& mapsFile = "/proc/self/maps",
                               const std::filesystem::path& exeLink = "/proc/self/exe");

// The installation directory named by a memory-map text's libzqsdk.so line, or empty.
std::string installDirFromMaps(std::istream& maps);

}  // namespace velmora::agent
