#pragma once
// Throwaway directories for tests: a temporary tree removed when the test ends, and
// an installation tree with host roots that the programs are pointed at.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "testing/fake_programs.h"
#include "testing/subprocess.h"

namespace vhtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  // Writes a file below the directory, creating its parents.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content,
                              mode_t mode = 0644) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; throws when it cannot be opened.
std::string readFile(const std::filesystem::path& path);
// The permission bits of a file.
mode_t fileMode(const std::filesystem::path& path);

// <tmp>/install is the installation directory, <tmp>/host the host root with its
// proc and sys directories, <tmp>/bin the fake programs.
class InstallTree {
 public:
  InstallTree();
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path install() const { return dir_ / "install"; }
  std::filesystem::path hostRoot() const { return dir_ / "host"; }
  std::filesystem::path hostProc() const { return dir_ / "host/proc"; }
  std::filesystem::path hostSys() const { return dir_ / "host/sys"; }
  std::filesystem::path bin() const { return dir_ / "bin"; }
  const TempDir& dir() const { return dir_; }

  std::filesystem::path writeInstall(const std::filesystem::path& relative, const std::string& content) const {
    return dir_.write(std::filesystem::path("install") / relative, content);
  }
  // The fake programs of bin().
  FakePrograms fakes() const { return FakePrograms(bin()); }

  // What PATH holds: the fake programs only, or the fake programs first and then the
  // system's own folders (for runs that need the real tar, gzip and the like).
  enum class PathMode { FakesOnly, FakesThenSystem };
  // The environment of a program run against this tree: scrubbed, PATH as the mode
  // says, the installation directory and the three host roots set.
  Environment environment(PathMode mode = PathMode::FakesOnly) const;

 private:
  TempDir dir_;
};

}  // namespace vhtest
