#pragma once
// Test support: a throwaway host tree for the reporter's probes and the paths that
// point at it.
#include <map>
#include <string>

#include "reporter/system/system_paths.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo::testing {

using Files = std::map<std::string, std::string>;

class FixtureTree {
 public:
  // Files relative to the tree, e.g. "proc/cpuinfo" or "host/etc/os-release".
  explicit FixtureTree(const Files& files = {}) {
    for (const auto& [path, content] : files) dir_.write(path, content);
  }
  void write(const std::string& path, const std::string& content) const { dir_.write(path, content); }
  std::filesystem::path operator/(const std::string& relative) const { return dir_ / relative; }
  SystemPaths paths() const {
    SystemPaths paths;
    paths.proc = dir_ / "proc";
    paths.sys = dir_ / "sys";
    paths.etc = dir_ / "etc";
    paths.osReleaseRoot = (dir_ / "host").string();
    return paths;
  }

 private:
  vhtest::TempDir dir_;
};

}  // namespace velmora::agent::kelvo::testing
