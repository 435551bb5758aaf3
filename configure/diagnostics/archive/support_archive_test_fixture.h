#pragma once
// Test support: an installation, log trees, host and crash roots in a temporary tree,
// the archive action run on them with its service and logging control recorded, and
// a PATH that holds only tar and gzip.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/process/shell_command.h"
#include "configure/diagnostics/archive/support_archive.h"
#include "testing/fake_programs.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<std::string> calls;    // stop, start, loggingActive, disableLogging
  std::vector<std::string> listing;  // tar -tzf of the archive, without the folder name
  bool archive = false;
};

class ArchiveFixture {
 public:
  ArchiveFixture() : fakes_(dir_ / "bin") {
    fakes_.linkReal("tar");
    fakes_.linkReal("gzip");
    path_.emplace("PATH", (dir_ / "bin").string());
    dir_.write("install/var/log/quorind.log", "daemon log\n");
    dir_.write("install/etc/quorind.json", "{}\n");
    dir_.write("install/var/cache/settings.quorind.enc", std::string("\x01\x02\x00\xff", 4));
    dir_.write("VHLogging/sdk.log", "sdk log\n");
    dir_.write("rootVHLogging/kt.log", "kt log\n");
    fs::create_directories(dir_ / "host/var/log");
    fs::create_directories(dir_ / "crash/proc/sys/kernel");
  }
  fs::path operator/(const std::string& p) const { return dir_ / p; }
  // Puts the real programs on the action's PATH (found on the caller's).
  void linkTools(std::initializer_list<const char*> tools) {
    path_.reset();
    for (const char* tool : tools) fakes_.linkReal(tool);
    path_.emplace("PATH", (dir_ / "bin").string());
  }
  fs::path install() const { return dir_ / "install"; }
  // A fake program of the given shell body on the action's PATH.
  void addFake(const std::string& name, const std::string& body) const { fakes_.add(name, body); }

  int stopStatus = 0, startStatus = 0;
  std::chrono::milliseconds commandTimeLimit = kCommandTimeLimit;
  std::uint64_t fileBound = kSectionByteBudget, collectionBudget = kCollectionByteBudget;
  bool loggingActive = false, throwOnDisable = false;

  ArchiveEnvironment environment(std::istream& in, std::ostream& out, std::ostream& err, Outcome& o) {
    ArchiveEnvironment env;
    env.installDir = install().string();
    env.hostRoot = dir_ / "host";
    env.hostRootIsMounted = true;
    env.crashRoot = dir_ / "crash";
    env.vhLogging = dir_ / "VHLogging";
    env.rootVhLogging = dir_ / "rootVHLogging";
    env.startWait = std::chrono::milliseconds(0);
    env.commandTimeLimit = commandTimeLimit;
    env.fileBound = fileBound;
    env.collectionBudget = collectionBudget;
    env.in = &in;
    env.out = &out;
    env.err = &err;
    env.services.stop = [this, &o] {
      o.calls.push_back("stop");
      return stopStatus;
    };
    env.services.start = [this, &o] {
      o.calls.push_back("start");
      return startStatus;
    };
    env.services.loggingActive = [this, &o] {
      o.calls.push_back("loggingActive");
      return loggingActive;
    };
    env.services.disableLogging = [this, &o] {
      o.calls.push_back("disableLogging");
      if (throwOnDisable) throw std::runtime_error("failed to load the configuration file");
    };
    return env;
  }

  Outcome run(bool archiveDefault, bool archiveKeep, const std::string& input = "") {
    Outcome o;
    std::istringstream in(input);
    std::ostringstream out, err;
    o.status = createSupportArchive(archiveDefault, archiveKeep, environment(in, out, err, o));
    o.out = out.str();
    o.err = err.str();
    for (const auto& entry : fs::directory_iterator(install() / "var/tmp")) {
      if (!leftBehindExpected) {
        EXPECT_EQ(entry.path().extension(), ".tgz") << "left behind: " << entry.path();
      }
      if (entry.path().extension() != ".tgz") continue;
      o.archive = true;
      std::string text;
      agent::runShellCommand(("tar -tzf '" + entry.path().string() + "'").c_str(), text);
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) o.listing.push_back(line.substr(line.find('/') + 1));
    }
    return o;
  }

  bool leftBehindExpected = false;  // a case that makes the collection folder outlive the run

  bool has(const std::vector<std::string>& listing, const std::string& entry) const {
    return std::find(listing.begin(), listing.end(), entry) != listing.end();
  }

 private:
  vhtest::TempDir dir_;
  vhtest::FakePrograms fakes_;
  std::optional<vhtest::ScopedEnv> path_;
};

}  // namespace velmora::configure
