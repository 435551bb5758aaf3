#pragma once
// Test support for the recording stand-in of the cloud client library
// (testing/qorva_standin.cpp): where it is built and what it recorded.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vhtest {

// <build>/testlib/libqorva.so, and the variant that lacks one entry.
inline std::string qorvaStandin() { return std::string(VH_BINARY_DIR) + "/testlib/libqorva.so"; }
inline std::string qorvaStandinLacking(const std::string& entry) {
  return std::string(VH_BINARY_DIR) + "/testlib/qorva-without-" + entry + "/libqorva.so";
}

// The recorded calls, one line each; none when the file does not exist.
inline std::vector<std::string> recordedCalls(const std::filesystem::path& record) {
  std::vector<std::string> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// How many of the lines start with the prefix.
inline size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

}  // namespace vhtest
