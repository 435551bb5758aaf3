#pragma once
// Test support of the forensic pack: a host root with fixture files, a PATH of fake
// and linked tools, and the summary rows without their timestamps.
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/host/shell_quote.h"
#include "configure/diagnostics/forensic/case_pack_collector.h"
#include "configure/diagnostics/forensic/forensic_command_table.h"
#include "testing/fake_programs.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure::forensictest {

namespace fs = std::filesystem;

// Real tools the commands use; tests leave one out to make it missing.
inline const std::vector<std::string> kRealTools = {"sh",  "cat",       "grep", "sed",  "awk",  "tr",
                                                    "cut", "sha256sum", "tar",  "gzip", "uname"};
// Slow or host-specific tools, replaced by recorders.
inline const std::vector<std::string> kRecordedTools = {"timeout", "find",    "tree",      "lshw", "dmesg",
                                                        "last",    "lastlog", "systemctl", "ss",   "ifconfig"};

// What the timeout program gets from the SHA-256 pass, word by word: find lists the
// files, which the tool then hashes itself.
inline const std::vector<std::string> kSha256Arguments = {
    "-s",    "TERM",  "-k", "2s",    "45m",  "find",  "/",     "(",      "-type", "d",
    "-path", "/dev",  "-o", "-path", "/sys", "-o",    "-path", "/proc",  ")",     "-prune",
    "-o",    "-type", "f",  "-size", "-5M",  "-size", "+0M",   "-print0"};

class ForensicFixture {
 public:
  explicit ForensicFixture(const std::vector<std::string>& leaveOut = {}) {
    const std::string realLs = findReal("ls");
    for (const std::string& tool : kRealTools) {
      if (!isLeftOut(tool, leaveOut)) fakes.linkReal(tool);
    }
    for (const std::string& tool : kRecordedTools) {
      if (!isLeftOut(tool, leaveOut)) fakes.addRecorder(tool);
    }
    // getent lists the fixture's accounts.
    fakes.add("getent", "cat " + agent::shellQuote(hostPath("/etc/passwd")));
    // ls: the full listing of "/" is a fixture (with the code of unreadable folders);
    // the table's folder lists print $FAKE_LS_RC, _INIT, _CRON; the rest is real.
    fakes.add("ls",
              "if [ \"$1 $2\" = \"-laR /\" ]; then echo '/:'; echo 'total 0'; exit 2; fi\n"
              "case \"$1 $2\" in\n"
              "  '-d /etc/rc'*) printf '%s\\n' $FAKE_LS_RC; exit 0;;\n"
              "  '-d /etc/init'*) printf '%s\\n' $FAKE_LS_INIT; exit 0;;\n"
              "  '-dR /etc/cron.'*) printf '%s\\n' $FAKE_LS_CRON; exit 0;;\n"
              "esac\n"
              "exec " +
                  agent::shellQuote(realLs) + " \"$@\"");
    fs::create_directories(host);
    writeHost("/etc/passwd", "");
    path.emplace("PATH", bin.string());  // last: the links above look on the caller's PATH
  }
  ForensicFixture(const ForensicFixture&) = delete;
  ForensicFixture& operator=(const ForensicFixture&) = delete;

  std::string hostPath(const std::string& absolute) const { return host.string() + absolute; }
  fs::path writeHost(const std::string& absolute, const std::string& content, mode_t mode = 0644) const {
    return tmp.write("host" + absolute, content, mode);
  }
  // Accounts in the fixture's passwd, each with a home folder below the host root.
  void addAccount(const std::string& name, uid_t uid) const {
    const std::string home = hostPath("/home/" + name);
    fs::create_directories(home);
    std::string passwd = vhtest::readFile(hostPath("/etc/passwd"));
    passwd += name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::" + home + ":/bin/sh\n";
    writeHost("/etc/passwd", passwd);
  }
  ForensicHost forensicHost() const { return ForensicHost{host.string()}; }

  vhtest::TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::path host = tmp / "host";
  vhtest::FakePrograms fakes{bin};
  std::optional<vhtest::ScopedEnv> path;

 private:
  static bool isLeftOut(const std::string& tool, const std::vector<std::string>& leaveOut) {
    for (const std::string& left : leaveOut) {
      if (left == tool) return true;
    }
    return false;
  }
  static std::string findReal(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(std::string(dir) + tool)) return std::string(dir) + tool;
    }
    throw std::runtime_error("no real " + tool);
  }
};

// The summary's rows without the timestamp field, the header left out.
inline std::vector<std::string> rowsOf(const std::string& summary) {
  std::vector<std::string> rows;
  std::istringstream lines(summary);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) rows.push_back(line.substr(line.find(',') + 1));
  return rows;
}

}  // namespace velmora::configure::forensictest
