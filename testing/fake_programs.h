#pragma once
// Fake programs for a PATH of their own: a few lines of shell that record their
// arguments and exit with a status taken from the environment.
#include <filesystem>
#include <string>
#include <vector>

namespace vhtest {

class FakePrograms {
 public:
  explicit FakePrograms(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // A program with the given shell body; it replaces what is there under that name
  // (a link to a real tool included, which is removed, not written through).
  void add(const std::string& name, const std::string& body) const;
  // A program that appends its arguments, one line per call, to <dir>/<name>.calls,
  // prints $FAKE_<NAME>_OUTPUT and exits with $FAKE_<NAME>_STATUS (default 0).
  // NAME is the program name upper-cased, with non-alphanumerics as "_".
  void addRecorder(const std::string& name) const;
  // The argument lines recorded so far.
  std::vector<std::string> calls(const std::string& name) const;
  // A link to the real tool found on the caller's PATH, for cases that need it.
  void linkReal(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace vhtest
