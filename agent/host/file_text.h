#pragma once
#include <filesystem>
#include <string>

namespace velmora::agent {

// Reads the whole file into text by reading to its end, so that /proc and /sys files
// whose size says 0 come whole too. False when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& text);

// Reads the file's first line, without its line end, into line. False (and line
// empty) when the file cannot be opened or read or holds nothing.
bool readFirstLine(const std::filesystem::path& path, std::string& line);

}  // namespace velmora::agent
