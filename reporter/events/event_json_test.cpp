// The JSON and the one-line description that each event class contributes.
#include <sys/time.h>

#include <gtest/gtest.h>

#include <sstream>

#include "reporter/events/crash_event.h"
#include "reporter/events/critical_event.h"
#include "reporter/events/modify_event.h"
#include "reporter/events/product_event.h"
#include "reporter/events/update_event.h"

namespace velmora::agent::kelvo {
namespace {
using nlohmann::json;
using Type = json::value_t;

// Starts from a null json and returns only the class's own members, without event_name,
// event_version or event_time.
json fieldsOf(const BasicEvent& event) {
  json out;
  event.fieldsToJson(out);
  return out;
}

// Returns the description text, which starts with " | " for every class tested here.
std::string describe(const BasicEvent& event) {
  std::ostringstream out;
  event.describe(out);
  return out.str();
}

// Uses the same millisecond formula as BasicEvent, so the event's time can be bounded by readings
// taken before and after construction.
uint64_t nowMilliseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

TEST(BasicEventJson, CommonMembersThenTheClassFields) {
  const uint64_t before = nowMilliseconds();
  // Status 13 with an empty text takes its exit_reason from the table. The 6 members are the 3
  // common ones plus exit_reason, exit_reason_code and vh_pinned_version.
  const InstallEvent event(13, "", "7.1");
  const uint64_t after = nowMilliseconds();
  json out;
  event.toJson(out);
  EXPECT_EQ(out["event_name"], "m_sensor_installed");
  EXPECT_EQ(out["event_version"], "1.0");
  ASSERT_EQ(out["event_time"].type(), Type::number_unsigned);
  EXPECT_GE(out["event_time"].get<uint64_t>(), before);
  EXPECT_LE(out["event_time"].get<uint64_t>(), after);
  EXPECT_EQ(out["exit_reason"], "error_could_not_uninstall_varnholt_tools");
  EXPECT_EQ(out.size(), 6u);
}

using Keys = std::vector<std::pair<std::string, Type>>;

// The default nlohmann::json object keeps its keys sorted, so each expected list below is in
// alphabetical order.
Keys keysAndTypes(const json& object) {
  Keys keys;
  for (const auto& member : object.items()) keys.emplace_back(member.key(), member.value().type());
  return keys;
}

// Every key with its JSON type, so that numbers stay numbers and texts stay texts.
TEST(EventJson, KeysAndTypesOfEachClass) {
  // The port is set as the text "8443" but is expected as an integer number, while
  // update_from_cloud stays a string.
  auto update = std::make_unique<UpdateEvent>(0, "");
  update->updateFromCloud = "true";
  update->updateServerPort = "8443";
  auto modify = std::make_unique<ModifyEvent>(0, "");
  modify->oldFeatures = {"a"};
  modify->newFeatures = {"b"};
  // processName makes the crash valid, and the non-empty libcVersion and signaturesInfo make their
  // two optional keys appear.
  auto crash = std::make_unique<CrashEvent>();
  crash->processName = "qorvad";
  crash->libcVersion = "2.36 stable";
  crash->signaturesInfo = {{"qzr", {{"version", "7.1"}, {"timestamp", 100}}}};
  struct Case {
    std::unique_ptr<BasicEvent> event;
    Keys keys;
  } cases[] = {
      {std::make_unique<InstallEvent>(0, "", ""),
       {{"exit_reason", Type::string},
        {"exit_reason_code", Type::number_unsigned},
        {"vh_pinned_version", Type::string}}},
      {std::make_unique<UninstallEvent>(0, ""),
       {{"exit_reason", Type::string}, {"exit_reason_code", Type::number_unsigned}}},
      {std::move(update),
       {{"exit_reason", Type::string},
        {"exit_reason_code", Type::number_unsigned},
        {"script_log_contents", Type::string},
        {"update_from_cloud", Type::string},
        {"update_ring", Type::string},
        {"update_server_port", Type::number_integer},
        {"vh_pinned_version", Type::string},
        {"vh_previous_product_version", Type::string}}},
      {std::move(modify),
       {{"av_current_scan_type", Type::number_unsigned},
        {"av_previous_scan_type", Type::number_unsigned},
        {"av_requested_scan_type", Type::number_unsigned},
        {"exit_reason", Type::string},
        {"exit_reason_code", Type::number_unsigned},
        {"features_added", Type::array},
        {"features_removed", Type::array},
        {"new_features", Type::array},
        {"old_features", Type::array}}},
      {std::make_unique<StandaloneCriticalEvent>(7, "i", "e"),
       {{"error", Type::string}, {"error_code", Type::number_unsigned}, {"issue", Type::string}}},
      {std::move(crash),
       {{"av_current_scan_type", Type::number_unsigned},
        {"av_requested_scan_type", Type::number_unsigned},
        {"crash_info", Type::object},
        {"libc_version", Type::string},
        {"signatures_info", Type::object}}},
  };
  for (const Case& c : cases) {
    // The pointer difference gives the row's index, so a failure names the case.
    SCOPED_TRACE(testing::Message() << "row " << &c - cases);
    const json out = fieldsOf(*c.event);
    EXPECT_EQ(keysAndTypes(out), c.keys) << c.event->eventName << ": " << out.dump();
    EXPECT_EQ(c.event->eventVersion, "1.0");
  }
  // cases[5] is the crash event. Its crash_info object must hold eight members, each with the
  // shown number or string type.
  EXPECT_EQ(keysAndTypes(fieldsOf(*cases[5].event)["crash_info"]), (Keys{{"archive_size", Type::number_unsigned},
                                                                         {"fulldump_id", Type::number_unsigned},
                                                                         {"module_name", Type::string},
                                                                         {"module_version", Type::string},
                                                                         {"pid", Type::number_unsigned},
                                                                         {"proc_name", Type::string},
                                                                         {"signal_number", Type::number_unsigned},
                                                                         {"timestamp", Type::number_unsigned}}));
}

TEST(EventNames, OnePerClass) {
  // Each class fixes its own event name in its constructor, and the name does not depend on the
  // arguments.
  EXPECT_EQ(InstallEvent(0, "", "").eventName, "m_sensor_installed");
  EXPECT_EQ(UninstallEvent(0, "").eventName, "m_sensor_uninstalled");
  EXPECT_EQ(UpdateEvent(0, "").eventName, "m_sensor_update");
  EXPECT_EQ(ModifyEvent(0, "").eventName, "m_product_modified");
  EXPECT_EQ(StandaloneCriticalEvent(0, "", "").eventName, "m_critical_issue_occurred");
  EXPECT_EQ(CrashEvent().eventName, "vh_module_crashed");
}

TEST(ProductEventJson, ExitReasonFromTextOrTable) {
  struct Case {
    uint16_t status;
    const char* text;
    const char* reason;
  } cases[] = {{0, "", "0"},
               {13, "", "error_could_not_uninstall_varnholt_tools"},
               {5, "", "error_unknown"},
               {13, "disk full", "disk full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json out = fieldsOf(UninstallEvent(c.status, c.text));
    EXPECT_EQ(out, (json{{"exit_reason", c.reason}, {"exit_reason_code", c.status}}));
  }
}

TEST(UpdateEventJson, PortIsTheLeadingNumberOfItsText) {
  struct Case {
    const char* port;
    int32_t number;
  } cases[] = {
      {"n/a", 0}, {"", 0}, {"8443", 8443}, {"443x", 443}, {" 80", 80}, {"-1", -1}, {"99999999999", 1215752191}};
  for (const Case& c : cases) {
    UpdateEvent event(0, "");
    event.updateServerPort = c.port;
    EXPECT_EQ(fieldsOf(event)["update_server_port"], c.number) << c.port;
  }
}

TEST(ModifyEventJson, FeatureListsAndTheirDifferences) {
  struct Case {
    // std::set sorts its items, so {"b","a"} is written as ["a","b"]. Equal sets produce no added
    // or removed lists, and two empty sets produce no feature keys at all.
    std::set<std::string> oldSet, newSet;
    json expected;
  } cases[] = {
      {{"a", "b"},
       {"b", "c"},
       {{"old_features", {"a", "b"}},
        {"new_features", {"b", "c"}},
        {"features_removed", {"a"}},
        {"features_added", {"c"}}}},
      {{"b", "a"}, {"a", "b"}, {{"old_features", {"a", "b"}}, {"new_features", {"a", "b"}}}},
      {{}, {}, json::object()},
      {{}, {"x"}, {{"new_features", {"x"}}, {"features_added", {"x"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.oldSet) << " to " << testing::PrintToString(c.newSet));
    ModifyEvent event(0, "");
    event.oldFeatures = c.oldSet;
    event.newFeatures = c.newSet;
    json features = fieldsOf(event);
    // Removing the status and scan-type members leaves only the feature members to compare.
    for (const char* key : {"exit_reason", "exit_reason_code", "av_requested_scan_type", "av_current_scan_type",
                            "av_previous_scan_type"}) {
      features.erase(key);
    }
    EXPECT_EQ(features, c.expected) << features.dump();
  }
}

TEST(ModifyEventJson, PreviousScanTypeIsComparedExactly) {
  struct Case {
    const char* text;
    uint32_t number;
  } cases[] = {{"remote", 1}, {"light", 4}, {"full", 5}, {"Remote", 0}, {"", 0}, {"full ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ModifyEvent event(0, "");
    event.previousScanType = c.text;
    // The requested and current scan types are already numbers and must come out unchanged,
    // whatever the previous text was.
    event.requestedScanType = 3;
    event.currentScanType = 5;
    const json out = fieldsOf(event);
    EXPECT_EQ(out["av_previous_scan_type"], c.number) << c.text;
    EXPECT_EQ(out["av_requested_scan_type"], 3);
    EXPECT_EQ(out["av_current_scan_type"], 5);
  }
}

TEST(CrashEventJson, OptionalMembersAndValidity) {
  CrashEvent crash;
  // A default CrashEvent has an empty processName, so it is not valid until a name is set.
  EXPECT_FALSE(crash.isValid());
  crash.processName = "qorvad";
  EXPECT_TRUE(crash.isValid());
  crash.crashTime = 1700000000;
  crash.signalNumber = 11;
  crash.processId = 4711;
  crash.moduleVersion = "7.9.1";
  crash.fullDumpId = 3;
  crash.archiveSize = 1024;
  // With libcVersion empty and signaturesInfo null, neither libc_version nor signatures_info
  // appears.
  EXPECT_EQ(fieldsOf(crash), json::parse(R"({"av_current_scan_type": 0, "av_requested_scan_type": 0, "crash_info": {
      "archive_size": 1024, "fulldump_id": 3, "module_name": "qorvad", "module_version": "7.9.1", "pid": 4711,
      "proc_name": "qorvad", "signal_number": 11, "timestamp": 1700000000}})"));
  // An empty object and an empty array are both left out, just like null.
  crash.signaturesInfo = json::object();
  EXPECT_FALSE(fieldsOf(crash).contains("signatures_info"));
  crash.signaturesInfo = json::array();
  EXPECT_FALSE(fieldsOf(crash).contains("signatures_info"));
  crash.signaturesInfo = {{"av", {{"version", "1"}, {"timestamp", 2}}}};
  crash.libcVersion = "2.36";
  const json out = fieldsOf(crash);
  EXPECT_EQ(out["signatures_info"], crash.signaturesInfo);
  EXPECT_EQ(out["libc_version"], "2.36");
}

TEST(LibcVersion, JoinsVersionAndRelease) {
  EXPECT_EQ(libcVersionText("2.36", "stable"), "2.36 stable");
  EXPECT_EQ(libcVersionText("2.36", ""), "2.36");
  EXPECT_EQ(libcVersionText("", "stable"), "");
  EXPECT_EQ(libcVersionText(nullptr, nullptr), "");
  // glibc always reports a version, so the running library must give a non-empty text.
  EXPECT_FALSE(runningLibcVersion().empty());
}

TEST(EventDescribe, OneLinePerClass) {
  InstallEvent install(13, "text", "7.1");
  UpdateEvent update(2, "");
  update.previousProductVersion = "7.0";
  update.updateRing = "fast";
  update.updateFromCloud = "true";
  update.updateServerPort = "n/a";
  update.pinnedVersion = "7.1";
  update.scriptLogContents = "log";
  ModifyEvent modify(0, "");
  modify.oldFeatures = {"b", "a"};
  CrashEvent crash;
  crash.processName = "qorvad";
  crash.moduleVersion = "7.9";
  crash.crashTime = 17;
  crash.signalNumber = 65;  // written as a number, not as the character 'A'
  crash.libcVersion = "2.36";
  crash.signaturesInfo = {{"av", 1}};
  crash.requestedScanType = 3;
  crash.currentScanType = 5;
  // Status 13 with the text "text" still shows the table reason in the description, unlike the
  // JSON exit_reason, which would use the text.
  EXPECT_EQ(describe(install), " | status: 13 - error_could_not_uninstall_varnholt_tools | vh_pinned_version: 7.1");
  EXPECT_EQ(describe(update),
            " | status: 2 - error_download_failed | vh_previous_product_version: 7.0 | update_ring: fast"
            " | update_from_cloud: true | update_server_port: n/a | vh_pinned_version: 7.1 | script_log_contents: log");
  // A ModifyEvent with status 0 shows "0 - 0". Its features are printed sorted inside brackets,
  // and an empty set prints as [].
  EXPECT_EQ(describe(modify), " | status: 0 - 0 | old_features: [a, b] | new_features: []");
  EXPECT_EQ(describe(StandaloneCriticalEvent(1, "disk", "full")), " | issue: disk | error: full | error_code: 1");
  EXPECT_EQ(describe(crash),
            " | process name: qorvad | bin version: 7.9 | crash time: 17 | signal number: 65 | glibc version: 2.36"
            " | signatures version: {\"av\":1} | requested scan type: 3 | current scan type: 5");
}

}  // namespace
}  // namespace velmora::agent::kelvo
