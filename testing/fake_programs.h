#pragma once
// Fake programs for a PATH of their own: a few lines of shell that record how they
// were called and exit with a status taken from the environment.
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vhtest {

// One recorded call of a fake program.
struct FakeCall {
  std::string program;
  std::vector<std::string> args;           // each argument as the program got it, $1 first
  std::map<std::string, std::string> env;  // the recorded variables that were set, with their values
  bool operator==(const FakeCall&) const = default;
};
void PrintTo(const FakeCall& call, std::ostream* out);

class FakePrograms {
 public:
  explicit FakePrograms(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // A program with the given shell body and nothing else; it replaces an entry of the
  // same name (also a link made by linkReal) without touching what a link points at.
  void add(const std::string& name, const std::string& body) const;
  // A program that records each call (its arguments, each as its own entry, and the
  // variables named in recordedEnv), then runs body. The default body prints
  // $FAKE_<NAME>_OUTPUT and exits with $FAKE_<NAME>_STATUS (default 0), NAME being
  // the program name upper-cased with non-alphanumerics as "_".
  void addRecorder(const std::string& name, const std::vector<std::string>& recordedEnv = {},
                   const std::string& body = "") const;
  // Every call recorded so far by any recorder of this folder, in the order made.
  std::vector<FakeCall> calls() const;
  // The calls of one program.
  std::vector<FakeCall> calls(const std::string& name) const;
  // Forgets the calls recorded so far.
  void clearCalls() const;
  // The argument vectors of one program's calls.
  std::vector<std::vector<std::string>> arguments(const std::string& name) const;
  // A link to the real tool found on the caller's PATH, for cases that need it.
  void linkReal(const std::string& name) const;

 private:
  std::filesystem::path record() const { return dir_ / ".fake-calls"; }
  std::filesystem::path dir_;
};

}  // namespace vhtest
