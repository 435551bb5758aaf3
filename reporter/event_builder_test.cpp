// The argument grammar: each command line gives one event, or the reason why not.
#include "reporter/event_builder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "reporter/events/modify_event.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {
using nlohmann::json;

// RegistryFails makes the scan-settings reader throw; BadUpdateFile writes the module's update
// file without a timestamp.
enum class Sources { Normal, RegistryFails, BadUpdateFile };

struct GrammarCase {
  const char* name;
  std::vector<std::string> args;      // after the program name; "@features" is the features file
  const char* eventJson;              // the event without its time; null when none is built
  std::vector<std::string> messages;  // every message logged, all at the error level
  // Written as the features file before every case; empty by default.
  const char* featuresFile = "";
  Sources sources = Sources::Normal;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

// buildEvent's last log line puts args[2] after "exit code: ", which for the crash kind is the
// process name, so crash rows end in "qorvad".
const std::string kCreateFailed = "MAIN: failed to create event type: ";

// The daemon's settings of every case: full scanning, remote scanning enabled but not
// available, so requested 3 and current 5.
const char* kCrashJson = R"({"event_name": "vh_module_crashed", "event_version": "1.0",
    "crash_info": {"proc_name": "qorvad", "timestamp": 1700000000, "signal_number": 11, "module_name": "qorvad",
                   "module_version": "7.9.1", "pid": 4711, "fulldump_id": 3, "archive_size": 1024},
    "libc_version": "2.36 stable", "signatures_info": {"qzr": {"timestamp": 100, "version": "7.1"}},
    "av_requested_scan_type": 3, "av_current_scan_type": 5})";

// Minimum counts include the program name, so "-m 1" is three arguments, below four, and logs an
// unknown kind. buildModify refuses the text "0" without features before parsing, so "00" passes
// as 0. A critical code failing parseUInt16 becomes 1. "-upd" with five fields gets empty port,
// pinned version and log; six or seven take the sixth as log with "n/a" for the others. "a  b"
// splits into "", "a" and "b". Signal 255 passes, 256 fails.
const GrammarCase kCases[] = {
    {"no_arguments", {}, nullptr, {"MAIN: wrong syntax, application is not intended to be run manually"}},
    {"kind_only", {"-i"}, nullptr, {"MAIN: wrong syntax, application is not intended to be run manually"}},
    {"unknown_kind", {"-x", "1"}, nullptr, {"MAIN: unknown event type: -x"}},
    {"kinds_are_case_sensitive", {"-I", "1"}, nullptr, {"MAIN: unknown event type: -I"}},

    {"install",
     {"-i", "5"},
     R"({"event_name": "m_sensor_installed", "event_version": "1.0", "exit_reason": "error_unknown",
         "exit_reason_code": 5, "vh_pinned_version": ""})",
     {}},
    {"install_pinned",
     {"-i", "0", "7.1", "ignored"},
     R"({"event_name": "m_sensor_installed", "event_version": "1.0", "exit_reason": "0", "exit_reason_code": 0,
         "vh_pinned_version": "7.1"})",
     {}},
    {"install_status_not_a_number", {"-i", "abc"}, nullptr, {kCreateFailed + "-i, exit code: abc"}},
    {"install_status_negative", {"-i", "-1"}, nullptr, {kCreateFailed + "-i, exit code: -1"}},
    {"install_status_too_large", {"-i", "65536"}, nullptr, {kCreateFailed + "-i, exit code: 65536"}},

    {"uninstall",
     {"-u", "31", "ignored"},
     R"({"event_name": "m_sensor_uninstalled", "event_version": "1.0",
         "exit_reason": "error_uninstall_competitor_failed", "exit_reason_code": 31})",
     {}},
    {"uninstall_status_with_blank_and_plus",
     {"-u", " +13"},
     R"({"event_name": "m_sensor_uninstalled", "event_version": "1.0",
         "exit_reason": "error_could_not_uninstall_varnholt_tools", "exit_reason_code": 13})",
     {}},

    {"modify_too_few_fields", {"-m", "1"}, nullptr, {"MAIN: unknown event type: -m"}},
    {"modify_status_text",
     {"-m", "4", "reason"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "reason", "exit_reason_code": 4,
         "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 0})",
     {}},
    {"modify_status_zero_is_refused",
     {"-m", "0", "reason"},
     nullptr,
     {"MAIN: invalid syntax for modify event", kCreateFailed + "-m, exit code: 0"}},
    {"modify_status_double_zero_passes",
     {"-m", "00", "reason"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "reason", "exit_reason_code": 0,
         "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 0})",
     {}},
    {"modify_features",
     {"-m", "0", "@features", "remote"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "0", "exit_reason_code": 0,
         "old_features": ["a", "b"], "new_features": ["b", "c"], "features_removed": ["a"], "features_added": ["c"],
         "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 1})",
     {},
     "a b\nb c\nextra\n"},
    {"modify_features_pieces_between_single_spaces",
     {"-m", "2", "@features", "Remote"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_download_failed",
         "exit_reason_code": 2, "old_features": ["", "a", "b"], "new_features": ["c"], "features_removed": ["", "a", "b"],
         "features_added": ["c"], "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 0})",
     {},
     "a  b\nc"},
    {"modify_features_leading_and_trailing_space_and_empty_line",
     {"-m", "2", "@features", "Remote"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_download_failed",
         "exit_reason_code": 2, "old_features": ["", "a", "b"], "new_features": [""], "features_removed": ["a", "b"],
         "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 0})",
     {},
     " a b \n\n"},
    {"modify_features_from_a_fifo_never_hang",
     {"-m", "3", "@fifo", "full"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_could_not_copy_file",
         "exit_reason_code": 3, "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 5})",
     {"MODIFY_EVENT: no old features found", "MODIFY_EVENT: no new features found"}},
    {"modify_features_from_a_device_are_absent",
     {"-m", "3", "/dev/zero", "full"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_could_not_copy_file",
         "exit_reason_code": 3, "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 5})",
     {"MODIFY_EVENT: no old features found", "MODIFY_EVENT: no new features found"}},
    {"modify_features_one_line",
     {"-m", "1", "@features", "light"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_download_url_not_found",
         "exit_reason_code": 1, "old_features": ["x"], "features_removed": ["x"], "av_requested_scan_type": 3,
         "av_current_scan_type": 5, "av_previous_scan_type": 4})",
     {"MODIFY_EVENT: no new features found"},
     "x\n"},
    {"modify_features_file_missing",
     {"-m", "3", "/nonexistent/features", "full"},
     R"({"event_name": "m_product_modified", "event_version": "1.0", "exit_reason": "error_could_not_copy_file",
         "exit_reason_code": 3, "av_requested_scan_type": 3, "av_current_scan_type": 5, "av_previous_scan_type": 5})",
     {"MODIFY_EVENT: no old features found", "MODIFY_EVENT: no new features found"}},
    {"modify_features_bad_status",
     {"-m", "x", "@features", "full"},
     nullptr,
     {kCreateFailed + "-m, exit code: x"},
     "a\nb\n"},
    {"modify_registry_unreadable",
     {"-m", "4", "reason"},
     nullptr,
     {"MAIN: no settings store", kCreateFailed + "-m, exit code: 4"},
     "",
     Sources::RegistryFails},

    {"critical_too_few_fields", {"-crt", "1", "issue"}, nullptr, {"MAIN: unknown event type: -crt"}},
    {"critical",
     {"-crt", "42", "disk", "full disk", "ignored"},
     R"({"event_name": "m_critical_issue_occurred", "event_version": "1.0", "error": "full disk", "error_code": 42,
         "issue": "disk"})",
     {}},
    {"critical_code_not_a_number_becomes_1",
     {"-crt", "E42", "disk", "full"},
     R"({"event_name": "m_critical_issue_occurred", "event_version": "1.0", "error": "full", "error_code": 1,
         "issue": "disk"})",
     {}},
    {"critical_code_negative_becomes_1",
     {"-crt", "-5", "", ""},
     R"({"event_name": "m_critical_issue_occurred", "event_version": "1.0", "error": "", "error_code": 1,
         "issue": ""})",
     {}},

    {"update_too_few_fields", {"-upd", "0", "7.0", "fast", "true"}, nullptr, {"MAIN: unknown event type: -upd"}},
    {"update_five_fields",
     {"-upd", "0", "7.0", "fast", "true", "done"},
     R"({"event_name": "m_sensor_update", "event_version": "1.0", "exit_reason": "done", "exit_reason_code": 0,
         "vh_previous_product_version": "7.0", "update_ring": "fast", "update_from_cloud": "true",
         "update_server_port": 0, "vh_pinned_version": "", "script_log_contents": ""})",
     {}},
    {"update_six_fields",
     {"-upd", "0", "7.0", "fast", "false", "", "the log"},
     R"({"event_name": "m_sensor_update", "event_version": "1.0", "exit_reason": "0", "exit_reason_code": 0,
         "vh_previous_product_version": "7.0", "update_ring": "fast", "update_from_cloud": "false",
         "update_server_port": 0, "vh_pinned_version": "n/a", "script_log_contents": "the log"})",
     {}},
    {"update_seven_fields",
     {"-upd", "2", "7.0", "slow", "1", "", "the log", "ignored"},
     R"({"event_name": "m_sensor_update", "event_version": "1.0", "exit_reason": "error_download_failed",
         "exit_reason_code": 2, "vh_previous_product_version": "7.0", "update_ring": "slow", "update_from_cloud": "1",
         "update_server_port": 0, "vh_pinned_version": "n/a", "script_log_contents": "the log"})",
     {}},
    {"update_eight_fields",
     {"-upd", "2", "7.0", "slow", "true", "", "8443", "7.1", "the log"},
     R"({"event_name": "m_sensor_update", "event_version": "1.0", "exit_reason": "error_download_failed",
         "exit_reason_code": 2, "vh_previous_product_version": "7.0", "update_ring": "slow", "update_from_cloud": "true",
         "update_server_port": 8443, "vh_pinned_version": "7.1", "script_log_contents": "the log"})",
     {}},
    {"update_status_not_a_number",
     {"-upd", "two", "7.0", "slow", "true", ""},
     nullptr,
     {kCreateFailed + "-upd, exit code: two"}},

    {"crash_too_few_fields",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3"},
     nullptr,
     {"MAIN: unknown event type: -c"}},
    {"crash", {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1024", "ignored"}, kCrashJson, {}},
    {"crash_signal_255",
     {"-c", "p", "0", "255", "0", "", "0", "0"},
     R"({"event_name": "vh_module_crashed", "event_version": "1.0",
         "crash_info": {"proc_name": "p", "timestamp": 0, "signal_number": 255, "module_name": "p",
                        "module_version": "", "pid": 0, "fulldump_id": 0, "archive_size": 0},
         "libc_version": "2.36 stable", "signatures_info": {"qzr": {"timestamp": 100, "version": "7.1"}},
         "av_requested_scan_type": 3, "av_current_scan_type": 5})",
     {}},
    {"crash_signal_256",
     {"-c", "qorvad", "1700000000", "256", "4711", "7.9.1", "3", "1024"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_signal_negative",
     {"-c", "qorvad", "1700000000", "-1", "4711", "7.9.1", "3", "1024"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_time_not_a_number",
     {"-c", "qorvad", "yesterday", "11", "4711", "7.9.1", "3", "1024"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_pid_too_large",
     {"-c", "qorvad", "1700000000", "11", "4294967296", "7.9.1", "3", "1024"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_dump_id_negative",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "-3", "1024"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_archive_size_with_unit",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1k"},
     nullptr,
     {kCreateFailed + "-c, exit code: qorvad"}},
    {"crash_registry_unreadable",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1024"},
     nullptr,
     {"MAIN: no settings store", kCreateFailed + "-c, exit code: qorvad"},
     "",
     Sources::RegistryFails},
    {"crash_bad_update_file",
     {"-c", "qorvad", "1700000000", "11", "4711", "7.9.1", "3", "1024"},
     nullptr,
     {"MAIN: update file \"@modules/qzr/update.jso\" has no numeric timestamp",
      kCreateFailed + "-c, exit code: qorvad"},
     "",
     Sources::BadUpdateFile},
};

// Each test instance gets two fresh temporary folders: one for the features file and the FIFO, one
// as the modules folder.
class EventGrammar : public testing::TestWithParam<GrammarCase> {
 protected:
  // Every case reads the settings {"full", true, false}. With RegistryFails the reader throws "no
  // settings store" instead, which buildEvent catches and logs under "MAIN: " before its
  // create-failed line. The fixed libc version keeps the crash JSON independent of the machine.
  EventSources sources(Sources kind) const {
    EventSources s;
    s.readScanSettings = [kind] {
      if (kind == Sources::RegistryFails) throw std::runtime_error("no settings store");
      return DaemonScanSettings{"full", true, false};
    };
    s.modulesDir = modules_.path();
    s.libcVersion = "2.36 stable";
    return s;
  }
  // Replaces every occurrence of each mark with its path, in arguments and expected messages
  // alike: "@modules/qzr/update.jso" becomes the modules folder followed by "/qzr/update.jso".
  std::string substitute(std::string text) const {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@features", (dir_ / "features").string()},
                                      {"@fifo", (dir_ / "fifo").string()},
                                      {"@modules", modules_.path().string()}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }

  vhtest::TempDir dir_;
  vhtest::TempDir modules_;
};

// Each case writes its features file, creates the FIFO and the update file, then builds from the
// substituted arguments.
TEST_P(EventGrammar, BuildsTheEventOrSaysWhyNot) {
  const GrammarCase& c = GetParam();
  dir_.write("features", c.featuresFile);
  // The FIFO has no writer, so a reader that opened it blocking would wait forever; the fifo row
  // expects it to count as absent.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The update file crash events read into signatures_info; without a numeric timestamp the crash
  // build throws.
  modules_.write("qzr/update.jso", c.sources == Sources::BadUpdateFile ? R"({"version": "7.1"})"
                                                                       : R"({"version": "7.1", "timestamp": 100})");
  // buildEvent expects the program name first.
  std::vector<std::string> args = {"vhaur"};
  for (const std::string& a : c.args) args.push_back(substitute(a));
  // Capture starts before the build so every message it logs is collected.
  vhtest::LogCapture log;
  const std::unique_ptr<BasicEvent> event = buildEvent(args, sources(c.sources));

  std::vector<std::string> expectedMessages;
  for (const std::string& m : c.messages) expectedMessages.push_back(substitute(m));
  // Messages must match in order and number, each at the error level; an empty list means nothing
  // was logged at all.
  EXPECT_EQ(log.texts(), expectedMessages);
  for (const auto& [level, text] : log.entries()) EXPECT_EQ(level, LOG_LEVEL_ERROR) << text;

  // Rows without an event end here; their messages already told why.
  if (c.eventJson == nullptr) {
    EXPECT_EQ(event, nullptr);
    return;
  }
  ASSERT_NE(event, nullptr);
  json out;
  event->toJson(out);
  // event_time is set when the event is built and varies, so only its type and sign are checked
  // before it is erased.
  ASSERT_TRUE(out["event_time"].is_number_unsigned());
  EXPECT_GT(out["event_time"].get<uint64_t>(), 0u);
  out.erase("event_time");
  // JSON values compare regardless of key order, so the expected texts may list keys in any order.
  EXPECT_EQ(out, json::parse(c.eventJson)) << out.dump();
}

// Case names become test names, so each must be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EventGrammar, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty name passes every parse, so the event is built and returned; its invalidity shows only
// through isValid, and building logs nothing.
TEST(EventGrammarCrash, AnEmptyProcessNameBuildsAnInvalidEvent) {
  vhtest::TempDir modules;
  EventSources sources;
  // Default settings and an empty modules folder, yet no message is expected.
  sources.readScanSettings = [] { return DaemonScanSettings{}; };
  sources.modulesDir = modules.path();
  vhtest::LogCapture log;
  const auto event = buildEvent({"vhaur", "-c", "", "1", "11", "2", "v", "3", "4"}, sources);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->isValid());
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
// Each line is read up to 64 KiB; the rest of a longer one, and what follows it, is
// absent, so a huge features file costs no more than that.
TEST(ModifyFeatures, LinesAreReadUpToTheirBound) {
  // Scan settings are fixed so only the features file changes between rows.
  vhtest::TempDir dir;
  EventSources sources;
  sources.readScanSettings = [] { return DaemonScanSettings{"full", true, false}; };
  sources.modulesDir = dir.path();
  // Exactly kMaxFeatureLine bytes, so featureLines finds the newline right after it within the
  // 65537 bytes it scans.
  const std::string longest(65536, 'a');
  struct Case {
    std::string file;
    std::set<std::string> oldFeatures, newFeatures;
  } cases[] = {
      {longest + "\nb\n", {longest}, {"b"}},
      {longest + "cut\nb\n", {longest}, {}},
      {"a\n" + longest + "cut", {"a"}, {longest}},
  };
  // The first row ends its line within the bound. In the second, the first 65537 bytes hold no
  // newline, so the line is cut to 65536 bytes and no second line is read, leaving the new
  // features empty. In the third, the unfinished second line is cut and "cut" dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    // Each row rewrites the same features file.
    const std::string path = dir.write("features", c.file).string();
    // The cut row logs that no new features were found; the capture collects it without checking.
    vhtest::LogCapture log;
    // Five arguments select the features form: the file path as a[3] and "full" as the previous
    // scan type.
    const std::unique_ptr<BasicEvent> event = buildEvent({"vhaur", "-m", "1", path, "full"}, sources);
    // The feature sets are members of ModifyEvent, reached by casting the built event.
    const auto* modify = dynamic_cast<const ModifyEvent*>(event.get());
    ASSERT_NE(modify, nullptr);
    EXPECT_EQ(modify->oldFeatures, c.oldFeatures);
    EXPECT_EQ(modify->newFeatures, c.newFeatures);
  }
}

}  // namespace velmora::agent::kelvo
