#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "reporter/system/environment_probes.h"
#include "testing/fake_programs.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {

// Fake programs recording into one shared record, so that the order of the probes
// shows; PATH holds nothing else. The locale is not C, so that a probe that needs C
// output must ask for it.
class ProbePrograms {
 public:
  explicit ProbePrograms(const std::map<std::string, std::string>& bodies)
      : fakes_(tmp_ / "bin"), path_("PATH", (tmp_ / "bin").string()), locale_("LC_ALL", kUserLocale) {
    std::filesystem::create_directories(fakes_.dir());
    for (const auto& [name, body] : bodies) fakes_.addRecorder(name, {"LC_ALL"}, body);
  }
  // Each call as the program name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> result;
    for (const vhtest::FakeCall& call : fakes_.calls()) {
      result.push_back({call.program});
      result.back().insert(result.back().end(), call.args.begin(), call.args.end());
    }
    return result;
  }
  // The locale each call of the program ran under.
  std::vector<std::string> locales(const std::string& program) const {
    std::vector<std::string> result;
    for (const vhtest::FakeCall& call : fakes_.calls(program)) result.push_back(call.env.at("LC_ALL"));
    return result;
  }
  static constexpr const char* kUserLocale = "de_DE.UTF-8";

 private:
  vhtest::TempDir tmp_;
  vhtest::FakePrograms fakes_;
  vhtest::ScopedEnv path_;
  vhtest::ScopedEnv locale_;
};

struct FirewallCase {
  const char* name;
  std::map<std::string, std::string> programs;
  std::string firewall;
  std::vector<std::vector<std::string>> calls;  // program and arguments of each call
};

void PrintTo(const FirewallCase& c, std::ostream* out) { *out << c.name; }

class DetectFirewall : public ::testing::TestWithParam<FirewallCase> {};

TEST_P(DetectFirewall, FirstActiveFirewallInOrderWins) {
  const FirewallCase& c = GetParam();
  ProbePrograms programs(c.programs);
  std::string firewall = "none";
  detectFirewall(firewall);
  EXPECT_EQ(firewall, c.firewall);
  EXPECT_EQ(programs.calls(), c.calls);
  // ufw's status line is matched in English: it runs under the C locale, the others as the user's.
  for (const std::string& locale : programs.locales("ufw")) EXPECT_EQ(locale, "C");
  for (const std::string& locale : programs.locales("firewall-cmd")) EXPECT_EQ(locale, ProbePrograms::kUserLocale);
}

const std::string kFail = "exit 1";
// A service manager that knows only the named service as active.
std::string onlyActive(const std::string& service, int argument) {
  return "[ \"$" + std::to_string(argument) + "\" = " + service + " ] && exit 0; exit 3";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectFirewall,
    ::testing::Values(FirewallCase{"nothing_installed", {}, "none", {}},
                      FirewallCase{"ufw_active",
                                   {{"ufw", "echo 'Status: active'"}, {"firewall-cmd", ""}},
                                   "ufw",
                                   {{"ufw", "status"}}},
                      FirewallCase{"ufw_inactive_goes_on",
                                   {{"ufw", "echo 'Status: inactive'"}, {"firewall-cmd", "echo running"}},
                                   "firewalld",
                                   {{"ufw", "status"}, {"firewall-cmd", "--state"}}},
                      FirewallCase{"ufw_active_text_but_failing",
                                   {{"ufw", "echo 'Status: active'; exit 1"}, {"shorewall", ""}},
                                   "shorewall",
                                   {{"ufw", "status"}, {"shorewall", "status"}}},
                      FirewallCase{"shorewall6",
                                   {{"firewall-cmd", "exit 252"}, {"shorewall", kFail}, {"shorewall6", ""}},
                                   "shorewall6",
                                   {{"firewall-cmd", "--state"}, {"shorewall", "status"}, {"shorewall6", "status"}}},
                      FirewallCase{"ferm_by_service_without_systemd",
                                   {{"service", onlyActive("ferm", 1)}},
                                   "ferm",
                                   {{"service", "ferm", "status"}}},
                      FirewallCase{"ferm_by_systemctl",
                                   {{"systemctl", onlyActive("ferm", 3)}, {"service", ""}},
                                   "ferm",
                                   {{"systemctl", "is-active", "--quiet", "ferm"}}},
                      FirewallCase{"firehol",
                                   {{"systemctl", onlyActive("firehol", 3)}, {"service", kFail}},
                                   "firehol",
                                   {{"systemctl", "is-active", "--quiet", "ferm"},
                                    {"service", "ferm", "status"},
                                    {"systemctl", "is-active", "--quiet", "firehol"}}},
                      FirewallCase{"none_active",
                                   {{"ufw", kFail}, {"systemctl", kFail}, {"service", kFail}},
                                   "none",
                                   {{"ufw", "status"},
                                    {"systemctl", "is-active", "--quiet", "ferm"},
                                    {"service", "ferm", "status"},
                                    {"systemctl", "is-active", "--quiet", "firehol"},
                                    {"service", "firehol", "status"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A firewall tool that hangs (waiting on its daemon) is killed at the limit and counts
// as inactive, so the probes go on.
TEST(DetectFirewall, AHangingToolCountsAsInactive) {
  const std::string hang = "exec /bin/sleep 60";
  ProbePrograms programs({{"ufw", hang}, {"firewall-cmd", hang}, {"shorewall", ""}});
  std::string firewall = "none";
  const auto started = std::chrono::steady_clock::now();
  detectFirewall(firewall, std::chrono::seconds(5));  // long enough for a loaded machine to start each one
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));  // not the hangs' 60 s
  EXPECT_EQ(firewall, "shorewall");
  EXPECT_EQ(programs.calls(), (std::vector<std::vector<std::string>>{
                                  {"ufw", "status"}, {"firewall-cmd", "--state"}, {"shorewall", "status"}}));
}

TEST(IsServiceActive, ServiceNameReachesTheCommandAsOneWord) {
  // Unquoted, the name would end the command line early with status 5.
  ProbePrograms programs(
      {{"systemctl", kFail}, {"service", "[ \"$1\" = 'odd name; exit 5' ] && [ \"$2\" = status ] && exit 0; exit 1"}});
  EXPECT_TRUE(isServiceActive("odd name; exit 5"));
  EXPECT_EQ(programs.calls(),
            (std::vector<std::vector<std::string>>{{"systemctl", "is-active", "--quiet", "odd name; exit 5"},
                                                   {"service", "odd name; exit 5", "status"}}));
}

TEST(HasIptables, PresentOnlyWhenTheVersionCommandSucceeds) {
  struct Case {
    std::map<std::string, std::string> programs;
    bool expected;
  } cases[] = {
      {{{"iptables", "echo 'iptables v1.8.9 (nf_tables)'"}}, true},
      {{{"iptables", "exit 2"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.programs));
    ProbePrograms programs(c.programs);
    EXPECT_EQ(hasIptables(), c.expected);
    if (!c.programs.empty()) {
      EXPECT_EQ(programs.calls(), (std::vector<std::vector<std::string>>{{"iptables", "--version"}}));
    }
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
