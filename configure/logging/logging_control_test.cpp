/*
 * Tests the logging control's two entry points against a throwaway installation folder and root
 * folder. The first is loggingNeedsChange, the pre-check that reads each component file as an
 * indicator. The second is toggleLogging, which stops the services through a fake systemctl, runs
 * the editors and starts the services again. Each fixture builds its files under tmp_ and points a
 * ControlHost at them and at the fake programs' folder. It then compares file texts, the fake's
 * recorded arguments and what was said on the error stream. The cases cover every indicator per
 * flag set, each file's end state per form, service failures, edits made while stopped, read-only
 * saves, planted links and damaged files that must be left as they are.
 */
#include "configure/logging/logging_control.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "configure/logging/logging_test_fixture.h"
#include "testing/child_process.h"
#include "testing/fake_service_manager.h"
#include "testing/other_account.h"
#include "testing/string_streams.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// Shared fixture for every test here: each path it hands out lies under tmp_, so the control is
// only ever pointed at the temporary tree.
class Logging : public testing::Test {
 protected:
  fs::path install() const { return tmp_ / "install"; }
  fs::path root() const { return tmp_ / "root"; }
  // Built fresh on each call, so a test can call it again after changing files. searchPath is the
  // fakes' folder, and the systemctl calls recorded by fakes_ are the control's.
  ControlHost host() const {
    ControlHost h;
    h.installDir = install().string();
    h.searchPath = fakes_.dir().string();
    h.rootDir = root();
    return h;
  }
  void write(const fs::path& relative, const std::string& text) const { tmp_.write(relative, text); }
  vhtest::StringStreams streams_;  // what the logging control says
  // A missing file gives nullopt rather than empty text, so a test can tell a deleted file from an
  // emptied one.
  std::optional<std::string> text(const fs::path& relative) const {
    const fs::path path = tmp_ / relative;
    if (!fs::exists(path)) return std::nullopt;
    return vhtest::readFile(path);
  }

  // Declared before fakes_, which is built from tmp_ / "bin". Members are initialised in
  // declaration order, so the temporary folder exists before the fakes are placed in it.
  vhtest::TempDir tmp_;
  vhtest::FakePrograms fakes_{tmp_ / "bin"};
};

// The six indicators of the pre-check, each set up as a file state.
enum class Cloud { Active, Commented, None, Missing };
// The defaults describe an installation with logging off: daemon level "info", logsettings at
// "debug", no sdk or qzr file, a cloud ini without a LogFile line, and the agent at "info".
struct Indicators {
  std::string level = "info";  // "" : not a string
  bool logsettings = false, sdk = false;
  Cloud cloud = Cloud::None;
  bool qzr = false, agent = false;
};
// Every indicator is on, with the daemon level chosen by the caller. "debug" satisfies enable and
// extended but not trace.
Indicators allOn(std::string level = "debug") {
  return {.level = level, .logsettings = true, .sdk = true, .cloud = Cloud::Active, .qzr = true, .agent = true};
}

class LoggingNeedsChange : public Logging {
 protected:
  // Both trees are wiped first because sdk_log.ini, qzr.ini and qorva.ini are only written when
  // their indicator asks for them. Without the wipe, one case's file would still be there for the
  // next case.
  void setUp(const Indicators& i) const {
    fs::remove_all(tmp_.path() / "install");
    fs::remove_all(root());
    fs::create_directories(root());
    // An empty level writes the number 5 where the level string belongs, which gives the "not a
    // string" state.
    write("install/etc/quorind.json", json{{"log", {{"level", i.level.empty() ? json(5) : json(i.level)}}}}.dump());
    write("install/etc/logsettings.xml", i.logsettings ? "<x><level>trace</level></x>" : "<x><level>debug</level></x>");
    if (i.sdk) write("root/sdk_log.ini", "*=2\n");
    // Indexed by the Cloud value. Active is 0 and gets a live LogFile line, Commented is 1 and
    // gets it commented out, and None is 2 and gets a file with no LogFile. Missing writes no file
    // at all.
    const char* cloud[] = {"LogFile = /var/log/q.log\n", "# LogFile = /var/log/q.log\n", "Server = a\n"};
    if (i.cloud != Cloud::Missing) write("install/etc/qorva.ini", cloud[static_cast<int>(i.cloud)]);
    if (i.qzr) write("install/var/lib/modules/qzr/base/qzr.ini", "x");
    write("install/etc/stelkng/stelkng.jso",
          i.agent ? R"({"log": {"level": "trace"}})" : R"({"log": {"level": "info"}})");
  }
};

// The table encodes the rules. Plain enable looks only at the daemon level, logsettings and agent.
// Extended also needs sdk, qzr and a live cloud LogFile, and a missing cloud file counts as on.
// Trace also needs level "trace". Disabling is needed while any indicator shows on, and a
// commented LogFile counts as off.
TEST_F(LoggingNeedsChange, OverIndicatorStatesAndFlags) {
  // The fields are in the order enable, extended, trace, as the designated initialisers in the
  // forms table show.
  const LoggingFlags enable{true, false, false}, extended{true, true, false}, trace{true, true, true};
  const LoggingFlags disable{false, false, false}, disableExtended{false, true, false},
      disableTrace{false, false, true};
  // Copies i and clears one bool indicator chosen by member pointer, so a case can start from
  // allOn() and drop exactly one.
  auto without = [](Indicators i, bool Indicators::*member) {
    i.*member = false;
    return i;
  };
  auto withCloud = [](Indicators i, Cloud c) {
    i.cloud = c;
    return i;
  };
  struct Case {
    const char* name;
    Indicators state;
    LoggingFlags flags;
    bool needed;
  } cases[] = {
      {"enable_done", {.level = "debug", .logsettings = true, .agent = true}, enable, false},
      {"enable_trace_level_counts", {.level = "trace", .logsettings = true, .agent = true}, enable, false},
      {"enable_level_info", {.level = "info", .logsettings = true, .agent = true}, enable, true},
      {"enable_level_not_a_string", {.level = "", .logsettings = true, .agent = true}, enable, false},
      {"enable_no_logsettings", without(allOn(), &Indicators::logsettings), enable, true},
      {"enable_no_agent", without(allOn(), &Indicators::agent), enable, true},
      {"extended_done", allOn(), extended, false},
      {"extended_no_sdk", without(allOn(), &Indicators::sdk), extended, true},
      {"extended_no_qzr", without(allOn(), &Indicators::qzr), extended, true},
      {"extended_cloud_commented", withCloud(allOn(), Cloud::Commented), extended, true},
      {"extended_cloud_missing_counts_as_on", withCloud(allOn(), Cloud::Missing), extended, false},
      {"trace_needs_trace", allOn("debug"), trace, true},
      {"trace_done", allOn("trace"), trace, false},
      {"disable_done", {}, disable, false},
      {"disable_level_debug", {.level = "debug"}, disable, true},
      {"disable_level_not_a_string", {.level = ""}, disable, true},
      {"disable_logsettings", {.logsettings = true}, disable, true},
      {"disable_sdk", {.sdk = true}, disable, true},
      {"disable_cloud", {.cloud = Cloud::Active}, disable, true},
      {"disable_cloud_commented", {.cloud = Cloud::Commented}, disable, false},
      {"disable_cloud_missing", {.cloud = Cloud::Missing}, disable, true},
      {"disable_qzr", {.qzr = true}, disable, true},
      {"disable_agent", {.agent = true}, disable, true},
      {"disable_extended_ignores_levels",
       {.level = "trace", .logsettings = true, .agent = true},
       disableExtended,
       false},
      {"disable_extended_sdk", {.sdk = true}, disableExtended, true},
      {"disable_extended_qzr", {.qzr = true}, disableExtended, true},
      {"disable_trace_from_trace", allOn("trace"), disableTrace, true},
      {"disable_trace_from_debug", allOn("debug"), disableTrace, false},
      {"disable_trace_level_not_a_string", {.level = ""}, disableTrace, true},  // falls through to the disabling rule
  };
  // setUp rebuilds the files for each row, and the row's name is streamed so that a failure says
  // which row broke.
  for (const Case& c : cases) {
    setUp(c.state);
    EXPECT_EQ(loggingNeedsChange(c.flags, host()), c.needed) << c.name;
  }
  // Without the daemon configuration the pre-check throws instead of answering.
  fs::remove(install() / "etc/quorind.json");
  EXPECT_THROW(loggingNeedsChange(enable, host()), std::runtime_error);
}

// The qzr folder belongs to a component's account, which has put a link to a folder of
// root's in place of "base": root's qzr.ini there is no indicator of the installation's
// logging, so disabling finds nothing to do.
TEST_F(LoggingNeedsChange, AQzrFileReachedThroughAPlantedLinkIsNoIndicator) {
  // Acting as another account needs root, so elsewhere the test is skipped rather than failed.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  setUp({});
  // Lets the other account traverse the temporary folder to reach the qzr folder it is given.
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path qzr = install() / "var/lib/modules/qzr";
  // root's own qzr.ini, mode 0600 in a folder only its owner may enter, is the target the planted
  // link will point to.
  const fs::path secret = tmp_.write("secret/qzr.ini", "root's", 0600).parent_path();
  fs::permissions(secret, fs::perms::owner_all);
  fs::create_directories(qzr);
  // The qzr folder is handed to the other account, so the link it makes there is one the pre-check
  // must not follow as an indicator.
  ASSERT_EQ(::chown(qzr.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path base = qzr / "base";
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              if (::symlink(secret.c_str(), base.c_str()) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  // Every default indicator is off, so with the flags for extended disabling only the linked
  // qzr.ini could make a change needed. The expectation is that it does not.
  EXPECT_FALSE(loggingNeedsChange({false, true, false}, host()));
  // The same file in the folder itself is one.
  fs::remove(base);
  // No other indicator is on, so this real file in the real base folder alone turns the answer to
  // true.
  write("install/var/lib/modules/qzr/base/qzr.ini", "x");
  EXPECT_TRUE(loggingNeedsChange({false, true, false}, host()));
}

// One fixture installation, the same before each form; every file compared with what
// the form must leave.
enum class Edit { Unchanged, On, Off };
// One row per form: the flags, the level both daemon places must end with, and for each file
// whether it stays, is turned on or is turned off. Every Edit defaults to Unchanged.
struct FormCase {
  const char* name;
  LoggingFlags flags;  // --enablelogs or --disablelogs in its form, with --fromFK
  const char* level;   // the daemon's and the audit module's, or nullptr: unchanged
  Edit rotation = {}, agent = {}, logsettings = {}, loggerXml = {}, qzr = {}, sdk = {}, cloud = {};
};
// gtest uses this to print a parameter, so a failure names the row instead of dumping its bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Carries unrelated keys that every form must keep: "path", "keep", the edr module and the audit
// socket. modules[1] is the audit module, whose ipc logLevel follows the daemon's level.
const json kDaemon = {{"log", {{"level", "warning"}, {"rotateSize", 1}, {"rotateCount", 1}, {"path", "/var/log/q"}}},
                      {"modules",
                       {{{"name", "edr"}, {"installed", true}},
                        {{"name", "audit"}, {"ipc", {{"logLevel", "warning"}, {"socket", "/run/a"}}}}}},
                      {"keep", "me"}};
const std::string kAgent = R"({"log": {"level": "debug", "file": "a.log"}})";
const std::string kLogSettings = "<settings>\n  <level>debug</level>\n</settings>\n";
std::string loggerXml(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <root>\n    <priority value=\"" + value +
         "\"/>\n  </root>\n</configuration>\n";
}
// LogFile is the second line, so enabling must rewrite it in place and disabling must drop only it
// while keeping the Server line.
const std::string kCloud = "Server = a\nLogFile = /old/qorva.log\n";

class LoggingForms : public Logging, public testing::WithParamInterface<FormCase> {
 protected:
  // Runs before each row, so every form starts from the same files and from a fake systemctl that
  // succeeds.
  void SetUp() override {
    vhtest::addServiceManager(fakes_, "systemctl");
    write("install/etc/quorind.json", kDaemon.dump());
    write("install/etc/stelkng/stelkng.jso", kAgent);
    write("install/etc/logsettings.xml", kLogSettings);
    write("install/etc/trelvik-logger-cl.xml", loggerXml("debug"));
    write("install/var/lib/modules/qzr/base/qzr.ini", "old");
    write("install/var/lib/modules/qzr/qzr_a/qzr.ini", "old");
    write("install/etc/qorva.ini", kCloud);
    write("root/sdk_log.ini", "old");
  }
};

TEST_P(LoggingForms, ChangeEachFileAsTheFormSays) {
  const FormCase& c = GetParam();
  streams_.clear();
  // true skips the pre-check, as --fromFK does, so each form's edits run even where nothing would
  // be needed.
  EXPECT_EQ(toggleLogging(c.flags, true, streams_, host()), 0);
  EXPECT_EQ(streams_.errText(), "");
  // Exactly one stop-start sequence per form.
  EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);

  json daemon = kDaemon;
  // A null level means the form leaves both daemon levels alone.
  if (c.level) daemon["log"]["level"] = daemon["modules"][1]["ipc"]["logLevel"] = c.level;
  if (c.rotation != Edit::Unchanged) {
    // On gives 104857600 bytes (100 × 1048576) kept over 10 files. Off gives 52428800 (50 ×
    // 1048576) kept over 3.
    daemon["log"]["rotateSize"] = c.rotation == Edit::On ? 104857600 : 52428800;
    daemon["log"]["rotateCount"] = c.rotation == Edit::On ? 10 : 3;
  }
  // Compared as parsed JSON, so key order and spacing in the rewrite do not matter here. The other
  // files below are compared as exact text.
  EXPECT_EQ(json::parse(*text("install/etc/quorind.json")), daemon);

  // The rewritten agent file has sorted keys ("file" before "level"), three spaces per level and a
  // final newline. An Unchanged row instead expects kAgent byte for byte.
  const auto agentText = [](const char* level) {
    return std::string("{\n   \"log\": {\n      \"file\": \"a.log\",\n      \"level\": \"") + level + "\"\n   }\n}\n";
  };
  const std::string install = this->install().string();
  const std::string qzr = loggingtest::qzrIni(install);
  // Picks the expected text by the row's Edit. nullopt means the file must be gone.
  const auto pick = [](Edit e, std::optional<std::string> unchanged, std::optional<std::string> on,
                       std::optional<std::string> off) {
    return e == Edit::Unchanged ? unchanged : e == Edit::On ? on : off;
  };
  EXPECT_EQ(text("install/etc/stelkng/stelkng.jso"), pick(c.agent, kAgent, agentText("trace"), agentText("info")));
  EXPECT_EQ(text("install/etc/logsettings.xml"),
            pick(c.logsettings, kLogSettings, "<settings>\n  <level>trace</level>\n</settings>\n",
                 "<settings>\n  <level>info</level>\n</settings>\n"));
  EXPECT_EQ(text("install/etc/trelvik-logger-cl.xml"),
            pick(c.loggerXml, loggerXml("debug"), loggerXml("trace"), loggerXml("info")));
  // The base folder and each qzr_* folder follow the same rule: the template on enable, deleted on
  // disable.
  for (const char* folder : {"base", "qzr_a"}) {
    EXPECT_EQ(text(fs::path("install/var/lib/modules/qzr") / folder / "qzr.ini"), pick(c.qzr, "old", qzr, std::nullopt))
        << folder;
  }
  // The events folder exists only after an enabling qzr edit. Nothing creates it otherwise.
  EXPECT_EQ(fs::is_directory(this->install() / "var/log/events"), c.qzr == Edit::On);
  EXPECT_EQ(text("root/sdk_log.ini"), pick(c.sdk, "old", "*=2\n", std::nullopt));
  // On rewrites the existing LogFile line to <install>/var/log/qorva.log. Off removes that line
  // and keeps the Server line.
  EXPECT_EQ(text("install/etc/qorva.ini"),
            pick(c.cloud, kCloud, "Server = a\nLogFile = " + install + "/var/log/qorva.log\n", "Server = a\n"));
}

using E = Edit;
// Enable, extended and trace turn on a growing set of files. disable_extended turns off only qzr,
// sdk and cloud and keeps the levels. disable_trace only steps both daemon levels back to "debug".
const FormCase kFormCases[] = {
    {.name = "enable",
     .flags = {.enable = true},
     .level = "debug",
     .rotation = E::On,
     .agent = E::On,
     .logsettings = E::On,
     .loggerXml = E::On},
    {.name = "enable_extended",
     .flags = {.enable = true, .extended = true},
     .level = "debug",
     .rotation = E::On,
     .agent = E::On,
     .logsettings = E::On,
     .loggerXml = E::On,
     .qzr = E::On,
     .sdk = E::On,
     .cloud = E::On},
    {.name = "enable_trace",
     .flags = {.enable = true, .extended = true, .trace = true},
     .level = "trace",
     .rotation = E::On,
     .agent = E::On,
     .logsettings = E::On,
     .loggerXml = E::On,
     .qzr = E::On,
     .sdk = E::On,
     .cloud = E::On},
    {.name = "disable",
     .flags = {},
     .level = "info",
     .rotation = E::Off,
     .agent = E::Off,
     .logsettings = E::Off,
     .loggerXml = E::Off,
     .qzr = E::Off,
     .sdk = E::Off,
     .cloud = E::Off},
    {.name = "disable_extended",
     .flags = {.extended = true},
     .level = nullptr,
     .qzr = E::Off,
     .sdk = E::Off,
     .cloud = E::Off},
    {.name = "disable_trace", .flags = {.trace = true}, .level = "debug"},
};

// Each generated test is named after its row.
INSTANTIATE_TEST_SUITE_P(Forms, LoggingForms, testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The steps run in order against one installation, and the fake keeps every call. The calls column
// is therefore a running total, three per stop-start sequence.
TEST_F(Logging, ThePreCheckSkipsWhatIsAlreadyDone) {
  vhtest::addServiceManager(fakes_, "systemctl");
  // root exists so that the extended enable at the end can write sdk_log.ini there.
  fs::create_directories(root());
  write("install/etc/quorind.json", R"({"log": {"level": "info"}})");
  write("install/etc/logsettings.xml", "<level>info</level>");
  // An agent file without "log" counts as not enabled, so the first step must edit it.
  write("install/etc/stelkng/stelkng.jso", "{}");
  const LoggingFlags enable{true, false, false};
  // Each step holds the flags, whether the pre-check is skipped, the exact error text expected and
  // the systemctl call count so far.
  struct Step {
    LoggingFlags flags;
    bool skip;
    std::string err;
    size_t calls;
  } steps[] = {
      {enable, false, "", 3},
      {enable, false, "logging is already enabled\n", 3},  // daemon "debug", logsettings and agent "trace"
      {enable, true, "", 6},                               // --fromFK: stopped, rewritten, started
      {{false, false, true}, false, "logging is already disabled\n", 6},  // --disablelogs=trace on "debug"
  };
  for (const Step& s : steps) {
    streams_.clear();
    EXPECT_EQ(toggleLogging(s.flags, s.skip, streams_, host()), 0);
    EXPECT_EQ(streams_.errText(), s.err);
    EXPECT_EQ(fakes_.arguments("systemctl").size(), s.calls);
  }
  // The enables left logsettings at trace and the daemon at debug, and the refused disable changed
  // neither.
  EXPECT_EQ(text("install/etc/logsettings.xml"), "<level>trace</level>");
  EXPECT_EQ(json::parse(*text("install/etc/quorind.json"))["log"]["level"], "debug");

  // --enablelogs=trace then --disablelogs=trace: only the daemon goes back to "debug".
  toggleLogging({true, true, true}, false, streams_, host());
  // Enabling with extended and trace raises the daemon to "trace".
  EXPECT_EQ(json::parse(*text("install/etc/quorind.json"))["log"]["level"], "trace");
  toggleLogging({false, true, true}, false, streams_, host());
  EXPECT_EQ(json::parse(*text("install/etc/quorind.json"))["log"]["level"], "debug");
  // With trace set, disabling lowers only the daemon level, even though extended is set as well:
  // the sdk file stays.
  EXPECT_EQ(text("root/sdk_log.ini"), "*=2\n");
  EXPECT_EQ(text("install/etc/logsettings.xml"), "<level>trace</level>");
}

// The files change while the service is stopped: the fake takes a copy at each call.
TEST_F(Logging, TheEditsHappenWhileTheServiceIsStopped) {
  // cp is linked into the fake programs' folder so that the fake systemctl's script can run it.
  fakes_.linkReal("cp");
  const std::string settings = vhtest::shellWord((install() / "etc/logsettings.xml").string());
  // The script copies logsettings.xml to at-<first argument>. Stop, reset-failed and start each
  // leave a snapshot of the file as it was at that call.
  vhtest::addServiceManager(fakes_, "systemctl", {},
                            "cp " + settings + " " + vhtest::shellWord((tmp_ / "at-").string()) + "\"$1\"");
  write("install/etc/quorind.json", R"({"log": {"level": "info"}})");
  write("install/etc/logsettings.xml", "<level>info</level>");
  EXPECT_EQ(toggleLogging({true, false, false}, false, streams_, host()), 0);
  // Stop and reset-failed still see the old text and only start sees the edit, so the edits fall
  // between the stop and the start.
  EXPECT_EQ(text("at-stop"), "<level>info</level>");
  EXPECT_EQ(text("at-reset-failed"), "<level>info</level>");
  EXPECT_EQ(text("at-start"), "<level>trace</level>");
}

// The fake's exit code comes back as toggleLogging's own result.
TEST_F(Logging, ServiceFailures) {
  write("install/etc/quorind.json", R"({"log": {"level": "info"}})");
  write("install/etc/logsettings.xml", "<level>info</level>");
  // Only stop fails, with exit code 5.
  vhtest::addServiceManager(fakes_, "systemctl", {{"stop", 5}});
  streams_.clear();
  EXPECT_EQ(toggleLogging({true, false, false}, false, streams_, host()), 5);
  EXPECT_EQ(streams_.errText(), "failed to stop services\n");
  EXPECT_EQ(text("install/etc/logsettings.xml"), "<level>info</level>") << "nothing is edited after a failed stop";

  // Forgets the failed run's calls, so the second run's list is compared on its own.
  fakes_.clearCalls();
  // Now only start fails, with 6. Stop succeeds, so the edits are made and the whole sequence is
  // recorded.
  vhtest::addServiceManager(fakes_, "systemctl", {{"start", 6}});
  streams_.clear();
  EXPECT_EQ(toggleLogging({true, false, false}, false, streams_, host()), 6);
  EXPECT_EQ(streams_.errText(), "failed to start services\n");
  EXPECT_EQ(text("install/etc/logsettings.xml"), "<level>trace</level>") << "the edits come before the start";
  EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);
}

TEST_F(Logging, AConfigurationThatFailsAfterTheStopStillStartsTheService) {
  vhtest::addServiceManager(fakes_, "systemctl");
  // Not valid JSON, so the file cannot be loaded at all.
  write("install/etc/quorind.json", "{broken");
  EXPECT_THROW(toggleLogging({true, false, false}, false, streams_, host()), std::exception);
  EXPECT_EQ(fakes_.arguments("systemctl"), Calls{}) << "without --fromFK the pre-check fails first";
  EXPECT_THROW(toggleLogging({true, false, false}, true, streams_, host()), std::exception);
  EXPECT_EQ(fakes_.arguments("systemctl"), Calls{}) << "with --fromFK a file that does not load is refused first too";
  // Loads, but cannot take the edits: they fail with the service stopped.
  write("install/etc/quorind.json", R"({"log": "a text"})");
  // "log" is a string, not an object, so setting its level fails only after the stop. The full
  // stop-start list shows the start still ran although the call threw.
  EXPECT_THROW(toggleLogging({true, false, false}, true, streams_, host()), std::exception);
  EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);
}

// <install>/etc read-only (in a private mount namespace of a forked child): each edit
// there fails on its own and says so, the edits elsewhere are made, the service is
// started again and the action ends with 1.
TEST_F(Logging, EachEditStandsAloneWhenASaveFails) {
  vhtest::addServiceManager(fakes_, "systemctl");
  fs::create_directories(root());
  // Every file in etc starts at info. The qzr base folder and root lie outside etc and stay
  // writable.
  const std::map<std::string, std::string> before = {
      {"quorind.json", R"({"log": {"level": "info"}})"},
      {"logsettings.xml", "<level>info</level>"},
      {"trelvik-logger-cl.xml", "<loggers><category><priority value=\"info\"/></category></loggers>"},
      {"stelkng/stelkng.jso", R"({"log": {"level": "info"}})"},
      {"qorva.ini", "Server = a\n"}};
  for (const auto& [name, content] : before) write(fs::path("install/etc") / name, content);
  fs::create_directories(install() / "var/lib/modules/qzr/base");
  const fs::path etc = install() / "etc";
  // The child's result goes into a file outside etc, because the child's streams_ are its own copy
  // and the parent never sees them.
  const fs::path said = tmp_ / "said";
  // An exit code that marks "could not set up the namespace", so a host without the capability is
  // told apart from a failing test.
  constexpr int kNoNamespace = 3;
  const int child = vhtest::runInChild([&] {
    // unshare gives the child its own mount namespace. Making / private recursively keeps the
    // child's mounts from reaching the parent. etc is then bind-mounted onto itself and the bind
    // remounted read-only, so only the child sees etc as unwritable.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), etc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, etc.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return kNoNamespace;
    }
    std::string outcome;
    try {
      // Extended enable with the pre-check skipped, so every editor runs.
      outcome = std::to_string(toggleLogging({true, true, false}, true, streams_, host())) + "\n";
    } catch (const std::exception& e) {
      outcome = std::string("threw: ") + e.what() + "\n";
    }
    std::ofstream(said) << outcome << streams_.errText();
    return 0;
  });
  if (child == kNoNamespace) GTEST_SKIP() << "no private mount namespace with a read-only bind mount here";
  ASSERT_EQ(child, 0);
  const std::string i = install().string();
  // The message each failed save in etc gives: the temporary file beside the target cannot be
  // created.
  const auto failed = [&](const std::string& name) {
    return "failed to write " + i + "/etc/" + name + ": failed to create temporary file \"" + i + "/etc/" + name +
           ".XXXXXX\": Read-only file system\n";
  };
  // quorind.json fails twice, once for rotation and once for the level. The overall result is 1,
  // yet the service was still stopped and started.
  EXPECT_EQ(vhtest::readFile(said), "1\n" + failed("quorind.json") + failed("quorind.json") +
                                        failed("stelkng/stelkng.jso") + failed("logsettings.xml") +
                                        failed("trelvik-logger-cl.xml") + failed("qorva.ini"));
  EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);
  EXPECT_EQ(text("install/var/lib/modules/qzr/base/qzr.ini"), loggingtest::qzrIni(i)) << "an edit elsewhere";
  EXPECT_EQ(text("root/sdk_log.ini"), "*=2\n") << "an edit elsewhere";
  // The parent sees etc as writable, so these reads show the real, unchanged files.
  for (const auto& [name, content] : before) EXPECT_EQ(vhtest::readFile(etc / name), content) << name;
}

// A component file larger than any real one, one whose rewrite would be far larger
// than it, or one of another kind than a regular file is damaged, as one whose text
// does not parse is: every reader leaves it as it is and the action goes on, and the
// pre-check reads no debug logging in it.
struct DamagedCase {
  const char* name;
  const char* file;  // below the installation
  std::string text;  // the damaged text; "" for a sparse file just over the size bound
  LoggingFlags flags;
  // True runs as --fromFK does, without the pre-check.
  bool skipPreCheck;
  std::string err;
  // 3 is one stop-start sequence. 0 means the pre-check ended the action before any stop.
  size_t serviceCalls;
  bool fifo = false;  // a FIFO in the file's place, text unused
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class LoggingDamagedFile : public Logging, public testing::WithParamInterface<DamagedCase> {};

TEST_P(LoggingDamagedFile, IsLeftAsItIsAndTheActionGoesOn) {
  const DamagedCase& c = GetParam();
  vhtest::addServiceManager(fakes_, "systemctl");
  fs::create_directories(root());
  // The other component files are ordinary, so the action still has edits to make around the
  // damaged one.
  write("install/etc/quorind.json", R"({"log": {"level": "info"}})");
  write("install/etc/logsettings.xml", "<level>info</level>");
  write("install/etc/trelvik-logger-cl.xml", "<loggers/>");
  write("install/etc/stelkng/stelkng.jso", R"({"log": {"level": "info"}})");
  const fs::path damaged = install() / c.file;
  write(fs::path("install") / c.file, c.text);
  // A FIFO replaces the written file. An empty text instead grows the file sparsely to 64 << 20
  // plus 1, that is 67108865 bytes, one byte over the bound.
  if (c.fifo) {
    fs::remove(damaged);
    ASSERT_EQ(::mkfifo(damaged.c_str(), 0600), 0);
  } else if (c.text.empty()) {
    fs::resize_file(damaged, std::uintmax_t{64 << 20} + 1);
  }
  // The inode, size and modification time are captured, so either a rewrite in place or a
  // replacement shows up afterwards.
  struct stat before {};
  ASSERT_EQ(::stat(damaged.c_str(), &before), 0);

  EXPECT_EQ(toggleLogging(c.flags, c.skipPreCheck, streams_, host()), 0);
  EXPECT_EQ(streams_.errText(), c.err);
  EXPECT_EQ(fakes_.arguments("systemctl").size(), c.serviceCalls);
  struct stat after {};
  ASSERT_EQ(::stat(damaged.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the damaged file was replaced";
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Flag sets shared by the damaged-file rows, in the order enable, extended, trace.
const LoggingFlags kEnable{true, false, false}, kEnableExtended{true, true, false}, kDisable{false, false, false},
    kDisableExtended{false, true, false};
// Past the agent configuration's bounds: more values than it could hold, one string
// longer than any of it.
std::string manyEmptyObjects() {
  // One opening object plus 1 << 18 more: 262145 empty objects.
  std::string text = "[{}";
  for (int i = 1; i <= 1 << 18; ++i) text += ",{}";
  return text + "]";
}
// The pad string is (1 << 20) + 1 = 1048577 characters long.
const std::string kLongString = R"({"log": {"level": "info"}, "pad": ")" + std::string((1 << 20) + 1, 'a') + "\"}";
// Builds the deep fixtures. kDeepArrays is about 8.4 KB but holds 4001 zeros 201 levels down. At
// three spaces per level each leaf line carries about 600 spaces, some 2.4 MB in all, which is far
// past 16 times the file.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}
// Small, but indented each leaf would take a line hundreds of bytes long: the rewrite
// would be far more than 16 times the file.
const std::string kDeepArrays = R"({"log": {"level": "info"}, "pad": )" + repeated("[", 200) + "0" +
                                repeated(",0", 4000) + repeated("]", 200) + "}";
// 70 nested <a> elements hold 20000 empty <b/> leaves, ahead of a category the editor would
// otherwise set. The row expects the file to be left alone as past the rewrite bound.
const std::string kDeepElements = "<loggers>" + repeated("<a>", 70) + repeated("<b/>", 20000) + repeated("</a>", 70) +
                                  "<category><priority value=\"info\"/></category></loggers>";

// Every row expects silence on err. The service still cycles once, except in the last row, where
// the pre-check answers first.
const DamagedCase kDamagedCases[] = {
    {"agent_config_oversize_enabled", "etc/stelkng/stelkng.jso", "", kEnable, false, "", 3},
    {"agent_config_oversize_enabled_from_fk", "etc/stelkng/stelkng.jso", "", kEnable, true, "", 3},
    {"agent_config_oversize_disabled_from_fk", "etc/stelkng/stelkng.jso", "", kDisable, true, "", 3},
    {"agent_config_not_json_enabled_from_fk", "etc/stelkng/stelkng.jso", "[{", kEnable, true, "", 3},
    {"agent_config_too_many_values_enabled_from_fk", "etc/stelkng/stelkng.jso", manyEmptyObjects(), kEnable, true, "",
     3},
    {"agent_config_too_long_a_string_enabled_from_fk", "etc/stelkng/stelkng.jso", kLongString, kEnable, true, "", 3},
    {"logsettings_oversize_enabled", "etc/logsettings.xml", "", kEnable, true, "", 3},
    {"logsettings_oversize_disabled", "etc/logsettings.xml", "", kDisable, true, "", 3},
    {"logger_categories_oversize_enabled", "etc/trelvik-logger-cl.xml", "", kEnable, true, "", 3},
    {"logger_categories_oversize_disabled", "etc/trelvik-logger-cl.xml", "", kDisable, true, "", 3},
    {"cloud_client_ini_oversize_enabled", "etc/qorva.ini", "", kEnableExtended, true, "", 3},
    {"cloud_client_ini_oversize_disabled", "etc/qorva.ini", "", kDisable, true, "", 3},
    {"agent_config_rewrite_past_the_bound_enabled_from_fk", "etc/stelkng/stelkng.jso", kDeepArrays, kEnable, true, "",
     3},
    {"agent_config_rewrite_past_the_bound_disabled", "etc/stelkng/stelkng.jso", kDeepArrays, kDisable, true, "", 3},
    {"logger_categories_rewrite_past_the_bound_enabled", "etc/trelvik-logger-cl.xml", kDeepElements, kEnable, true, "",
     3},
    // Another kind of file where a component file belongs: never opened blocking.
    {"agent_config_fifo_enabled", "etc/stelkng/stelkng.jso", "", kEnable, false, "", 3, true},
    {"agent_config_fifo_enabled_from_fk", "etc/stelkng/stelkng.jso", "", kEnable, true, "", 3, true},
    {"logsettings_fifo_enabled", "etc/logsettings.xml", "", kEnable, true, "", 3, true},
    {"logger_categories_fifo_disabled", "etc/trelvik-logger-cl.xml", "", kDisable, true, "", 3, true},
    {"cloud_client_ini_fifo_enabled", "etc/qorva.ini", "", kEnableExtended, true, "", 3, true},
    // Nothing else shows extended logging: the pre-check answers without a stop.
    {"cloud_client_ini_oversize_already_disabled", "etc/qorva.ini", "", kDisableExtended, false,
     "logging is already disabled\n", 0},
};

// Each generated test is named after its row.
INSTANTIATE_TEST_SUITE_P(Files, LoggingDamagedFile, testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::configure
