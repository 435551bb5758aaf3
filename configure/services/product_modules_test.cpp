/*
 * Tests the module lookup helpers, the kernel-release check and the three module actions. The
 * actions run against a temporary installation whose service manager is a fake systemctl, in a
 * folder that is the host's only search path. Table-driven tests rewrite the configuration and
 * clear the fake's recorded calls before each case. They then compare the status, both streams,
 * the calls and the file afterwards. Separate tests use scripted fakes to see the file at stop and
 * at start, and to make the save fail.
 */
#include "configure/services/product_modules.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "configure/services/module_config.h"
#include "testing/fake_service_manager.h"
#include "testing/string_streams.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// Each call writes the same quorind.json in tmp, overwriting the previous case's text.
std::unique_ptr<agent::Config> configOf(const vhtest::TempDir& tmp, const std::string& text) {
  return agent::createConfig(tmp.write("quorind.json", text).string());
}

TEST(ModuleConfig, FindsTheFirstModuleWithExactlyThatName) {
  vhtest::TempDir tmp;
  // The first of two matches wins, and a numeric name or a nameless entry is passed over. Matching
  // is exact and case-sensitive, and an object or a missing "modules" finds nothing.
  struct Case {
    std::string config;
    std::string path;
  } cases[] = {
      {R"({"modules": [{"name": "edr"}, {"name": "firewall"}, {"name": "firewall"}]})", "/modules/1"},
      {R"({"modules": [{"name": 5}, {"installed": true}, {"name": "firewall"}]})", "/modules/2"},
      {R"({"modules": [{"name": "Firewall"}, {"name": "firewall2"}]})", ""},
      {R"({"modules": []})", ""},
      {R"({"modules": {"name": "firewall"}})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(findModulePath(*configOf(tmp, c.config), "firewall"), c.path) << c.config;
}

TEST(ModuleConfig, BooleansAreReadAndSetOnlyOnTheNamedModule) {
  vhtest::TempDir tmp;
  // "useeti" holds a string, to show that only real booleans are read.
  const auto config = configOf(tmp, R"({"modules": [{"name": "a", "installed": true, "useeti": "yes"}]})");
  bool value = false;
  EXPECT_TRUE(getModuleBool(*config, "a", "/installed", value));
  EXPECT_TRUE(value);
  // Reset so the failing reads below can be seen to leave it false.
  value = false;
  EXPECT_FALSE(getModuleBool(*config, "a", "/useeti", value)) << "a string is not a boolean";
  EXPECT_FALSE(getModuleBool(*config, "a", "/missing", value));
  EXPECT_FALSE(getModuleBool(*config, "b", "/installed", value));
  EXPECT_FALSE(value) << "untouched";

  setModuleBool(*config, "a", "/useeti", true);
  // There is no module "b", so the setter leaves the document as it was.
  setModuleBool(*config, "b", "/installed", false);
  // Only "useeti" of "a" changed, from the string to true.
  EXPECT_EQ(json::parse(config->dump()),
            json::parse(R"({"modules": [{"name": "a", "installed": true, "useeti": true}]})"));
}

TEST(KernelRelease, EtiNeedsAtLeast5Point9) {
  // A bare "5" or "5." has no minor and so fails, and an overlong major is capped but still
  // passes. Text, an empty string, a leading blank or a minus sign are unreadable.
  struct Case {
    std::string release;
    std::optional<bool> supported;
  } cases[] = {
      {"5.8.0", false},
      {"5.9.0", true},
      {"5.15.3", true},
      {"6.1.0", true},
      {"6.18.44-fc-v1782", true},
      {"4.19.0-amd64", false},
      {"5", false},
      {"5.", false},
      {"10.0", true},
      {"99999999999999999999.1", true},
      {"text", std::nullopt},
      {"", std::nullopt},
      {" 6.1", std::nullopt},
      {"-6.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kernelSupportsEti(c.release), c.supported) << c.release;
}

// One installation per case, its service manager a fake.
class ProductModules : public testing::Test {
 protected:
  vhtest::StringStreams streams_;  // for the cases that do not look at what is said
  // A host for the temporary installation: the config under tmp/install, the fake folder as the
  // whole search path, and a kernel release given by the argument, with nullopt standing for an
  // unreadable one.
  ControlHost host(std::optional<std::string> kernel = "6.1.0") const {
    ControlHost h;
    h.installDir = (tmp_ / "install").string();
    h.searchPath = fakes_.dir().string();
    // The lambda keeps its own copy of kernel, which stays valid after host returns.
    h.kernelRelease = [kernel] { return kernel; };
    return h;
  }
  void writeConfig(const json& document) const { tmp_.write("install/etc/quorind.json", document.dump()); }
  json config() const { return json::parse(vhtest::readFile(tmp_ / "install/etc/quorind.json")); }

  vhtest::TempDir tmp_;
  // Declared after tmp_, so its folder is computed from an already built TempDir.
  vhtest::FakePrograms fakes_{tmp_ / "bin"};
};

struct ChangeCase {
  const char* name;
  json before;
  bool enable;
  std::optional<std::string> kernel = "6.1.0";
  std::map<std::string, int> exits = {};  // the service manager's status per command
  int status = 0;
  std::string out = {}, err = {};
  Calls calls = {};
  json after = nullptr;  // null: the file is unchanged
};

const json kMonitor = {
    {"modules",
     {{{"name", "edr"}, {"installed", true}}, {{"name", "networkmonitor"}, {"installed", true}, {"useeti", false}}}}};
json monitorWith(const json& members) {
  json document = kMonitor;
  // update merges into the monitor entry at index 1, replacing members of the same name and adding
  // the rest.
  document["modules"][1].update(members);
  return document;
}

TEST_F(ProductModules, EtiSwitch) {
#if defined(__i386__)
  // GTEST_SKIP returns from the test body, so the ETI cases never run on i386, where setEtiEnabled
  // always refuses.
  GTEST_SKIP() << "no network monitor in this build";
#endif
  const auto stopStart = vhtest::kServiceStopStart;
  // The table follows setEtiEnabled's order of checks: installation, current state, the kernel
  // release only when enabling, then stop, save and start. installed_not_boolean and
  // no_monitor_saved_unchanged show that a non-boolean or absent entry does not refuse.
  const ChangeCase cases[] = {
      {.name = "enable",
       .before = kMonitor,
       .enable = true,
       .calls = stopStart,
       .after = monitorWith({{"useeti", true}})},
      {.name = "enable_on_5_9",
       .before = kMonitor,
       .enable = true,
       .kernel = "5.9.0",
       .calls = stopStart,
       .after = monitorWith({{"useeti", true}})},
      {.name = "enable_on_5_15",
       .before = kMonitor,
       .enable = true,
       .kernel = "5.15.3",
       .calls = stopStart,
       .after = monitorWith({{"useeti", true}})},
      {.name = "kernel_too_old",
       .before = kMonitor,
       .enable = true,
       .kernel = "5.8.0",
       .status = kNotSupported,
       .out = "Kernel version should be at least 5.9.\n"},
      {.name = "kernel_unreadable",
       .before = kMonitor,
       .enable = true,
       .kernel = std::nullopt,
       .status = kActionFailed,
       .err = "Failed to get kernel version.\n"},
      {.name = "kernel_text",
       .before = kMonitor,
       .enable = true,
       .kernel = "text",
       .status = kActionFailed,
       .err = "Failed to parse kernel version.\n"},
      {.name = "disable_skips_the_kernel",
       .before = monitorWith({{"useeti", true}}),
       .enable = false,
       .kernel = "4.0",
       .calls = stopStart,
       .after = kMonitor},
      {.name = "already_enabled", .before = monitorWith({{"useeti", true}}), .enable = true},
      {.name = "not_installed",
       .before = monitorWith({{"installed", false}}),
       .enable = true,
       .status = kNotSupported,
       .err = "NetworkMonitor is not installed.\n"},
      {.name = "installed_not_boolean",
       .before = monitorWith({{"installed", "no"}}),
       .enable = true,
       .calls = stopStart,
       .after = monitorWith({{"installed", "no"}, {"useeti", true}})},
      {.name = "no_monitor_saved_unchanged",
       .before = {{"modules", json::array({{{"name", "edr"}}})}},
       .enable = true,
       .calls = stopStart,
       .after = {{"modules", json::array({{{"name", "edr"}}})}}},
      {.name = "stop_fails",
       .before = kMonitor,
       .enable = true,
       .exits = {{"stop", 5}},
       .status = 5,
       .err = "Failed to stop services.\n",
       .calls = {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}}},
      {.name = "start_fails",
       .before = kMonitor,
       .enable = true,
       .exits = {{"start", 6}},
       .status = 6,
       .err = "Failed to start services.\n",
       .calls = stopStart,
       .after = monitorWith({{"useeti", true}})},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls recorded by earlier cases are cleared, so each case sees only its own.
    fakes_.clearCalls();
    // Installed again for every case, since each case has its own exit statuses.
    vhtest::addServiceManager(fakes_, "systemctl", c.exits);
    writeConfig(c.before);
    vhtest::StringStreams streams;
    EXPECT_EQ(setEtiEnabled(c.enable, streams, host(c.kernel)), c.status);
    EXPECT_EQ(streams.outText(), c.out);
    EXPECT_EQ(streams.errText(), c.err);
    EXPECT_EQ(fakes_.arguments("systemctl"), c.calls);
    // A case without after must leave the file equal to before, the failing cases included.
    EXPECT_EQ(config(), c.after.is_null() ? c.before : c.after);
  }
}

TEST_F(ProductModules, EtiIsNotSupportedInThe386Build) {
#if !defined(__i386__)
  // Skipped in every build but i386, the only build compiled with the refusal.
  GTEST_SKIP() << "the i386 build only";
#endif
  writeConfig(kMonitor);
  vhtest::StringStreams streams;
  EXPECT_EQ(setEtiEnabled(true, streams, host()), kNotSupported);
  EXPECT_EQ(setEtiEnabled(false, streams, host()), kNotSupported);
  EXPECT_EQ(streams.errText(),
            "NetworkMonitor is not supported on this platform.\nNetworkMonitor is not supported on this platform.\n");
  // Both refusals leave the file untouched.
  EXPECT_EQ(config(), kMonitor);
}

TEST_F(ProductModules, FirewallSwitch) {
  const json withFirewall = {{"modules", {{{"name", "firewall"}, {"installed", true}}}}};
  const json withoutModules = {{"modules", json::array({{{"name", "edr"}}})}};
  const json disabled = {{"modules", {{{"name", "firewall"}, {"installed", false}}}}};
  const auto stopStart = vhtest::kServiceStopStart;
  // An absent entry counts as enabled already and is appended when disabling. A missing modules
  // array ends as disabled, and a non-boolean "installed" is overwritten.
  const ChangeCase cases[] = {
      {.name = "disable", .before = withFirewall, .enable = false, .calls = stopStart, .after = disabled},
      {.name = "enable", .before = disabled, .enable = true, .calls = stopStart, .after = withFirewall},
      {.name = "already_enabled", .before = withFirewall, .enable = true},
      {.name = "absent_counts_as_enabled", .before = withoutModules, .enable = true},
      {.name = "absent_is_appended_disabled",
       .before = withoutModules,
       .enable = false,
       .calls = stopStart,
       .after = {{"modules", {{{"name", "edr"}}, {{"name", "firewall"}, {"installed", false}}}}}},
      {.name = "no_modules_array", .before = json::object(), .enable = false, .calls = stopStart, .after = disabled},
      {.name = "installed_not_boolean_is_set",
       .before = {{"modules", {{{"name", "firewall"}, {"installed", "yes"}}}}},
       .enable = false,
       .calls = stopStart,
       .after = disabled},
      {.name = "stop_fails",
       .before = withFirewall,
       .enable = false,
       .exits = {{"stop", 5}},
       .status = 5,
       .err = "Failed to stop services.\n",
       .calls = {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}}},
      {.name = "start_fails",
       .before = withFirewall,
       .enable = false,
       .exits = {{"start", 9}},
       .status = 9,
       .err = "Failed to start services.\n",
       .calls = stopStart,
       .after = disabled},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.clearCalls();
    vhtest::addServiceManager(fakes_, "systemctl", c.exits);
    writeConfig(c.before);
    vhtest::StringStreams streams;
    EXPECT_EQ(setFirewallEnabled(c.enable, streams, host()), c.status);
    EXPECT_EQ(streams.outText(), c.out);
    EXPECT_EQ(streams.errText(), c.err);
    EXPECT_EQ(fakes_.arguments("systemctl"), c.calls);
    EXPECT_EQ(config(), c.after.is_null() ? c.before : c.after);
  }
}

TEST_F(ProductModules, TheChangeIsSavedWhileTheServiceIsStopped) {
  // cp is made available to the fake's script, which copies the configuration to at-<verb> on each
  // call, $1 being the verb.
  fakes_.linkReal("cp");
  const std::string file = vhtest::shellWord((tmp_ / "install/etc/quorind.json").string());
  vhtest::addServiceManager(fakes_, "systemctl", {},
                            "cp " + file + " " + vhtest::shellWord((tmp_ / "at-").string()) + "\"$1\"");
  const json before = {{"modules", {{{"name", "firewall"}, {"installed", true}}}}};
  writeConfig(before);
  EXPECT_EQ(setFirewallEnabled(false, streams_, host()), 0);
  // The copy taken at stop still holds the old content and the copy taken at start holds the saved
  // content, so the save falls between the two.
  EXPECT_EQ(json::parse(vhtest::readFile(tmp_ / "at-stop")), before);
  EXPECT_EQ(json::parse(vhtest::readFile(tmp_ / "at-start")), config());
  EXPECT_NE(config(), before);
}

TEST_F(ProductModules, AConfigurationThatCannotBeLoadedStopsNothing) {
  vhtest::addServiceManager(fakes_, "systemctl");
  // With no file, loading throws before any stop.
  EXPECT_THROW(setFirewallEnabled(false, streams_, host()), std::exception);
  tmp_.write("install/etc/quorind.json", "{broken");
  // Unparsable text throws the same way.
  EXPECT_THROW(setFirewallEnabled(false, streams_, host()), std::exception);
#if !defined(__i386__)
  EXPECT_THROW(setEtiEnabled(true, streams_, host()), std::exception);
#endif
  // None of the throwing calls reached the service manager.
  EXPECT_EQ(fakes_.arguments("systemctl"), Calls{});
}

TEST_F(ProductModules, AFailedSaveStartsTheServiceAgainAndFails) {
  // The stop makes the file impossible to replace: a folder takes its place.
  const fs::path file = tmp_ / "install/etc/quorind.json";
  fakes_.linkReal("rm");
  fakes_.linkReal("mkdir");
  // On stop the script removes the file and makes a folder of the same name, with a folder inside
  // it, so the save cannot replace it.
  vhtest::addServiceManager(fakes_, "systemctl", {},
                            "[ \"$1\" = stop ] && rm " + vhtest::shellWord(file.string()) + " && mkdir -p " +
                                vhtest::shellWord((file / "inside").string()));
  writeConfig({{"modules", {{{"name", "firewall"}, {"installed", true}}}}});
  EXPECT_THROW(setFirewallEnabled(false, streams_, host()), std::runtime_error);
  // The start still happened, after the failed save and before the exception left
  // setFirewallEnabled.
  EXPECT_EQ(fakes_.arguments("systemctl"), vhtest::kServiceStopStart);
}

struct ListCase {
  const char* name;
  std::string config;
  int status = 0;
  std::string out = {}, err = {};
};

TEST_F(ProductModules, PrintModules) {
  // not_json fails at byte 14, one past the 13 characters of the truncated text, and an empty file
  // fails at byte 1. A collection of non-objects, or of objects without "installed", lists nothing
  // and succeeds.
  const ListCase cases[] = {
      {.name = "sorted_installed_only",
       .config = R"({"modules": [{"name": "zeta", "installed": true}, {"name": "alpha", "installed": true},
                       {"name": "beta", "installed": false}]})",
       .out = "alpha zeta \n"},
      {.name = "duplicates_once",
       .config = R"({"modules": [{"name": "a", "installed": true}, {"name": "a", "installed": true}]})",
       .out = "a \n"},
      {.name = "object_of_modules",
       .config = R"({"modules": {"x": {"name": "b", "installed": true}, "y": {"name": "a", "installed": true}}})",
       .out = "a b \n"},
      {.name = "none_installed", .config = R"({"modules": [{"name": "a"}, {"installed": true}, 7]})", .out = "\n"},
      {.name = "modules_not_a_collection", .config = R"({"modules": "a"})", .out = "\n"},
      {.name = "not_an_object", .config = R"([{"name": "a", "installed": true}])", .out = "\n"},
      {.name = "name_not_a_string",
       .config = R"({"modules": [{"name": 5, "installed": true}, {"name": "ok", "installed": true}]})",
       .out = "ok \n",
       .err = "module 5 skipped: \"name\" is not a string\n"},
      {.name = "installed_not_a_boolean",
       .config = R"({"modules": [{"name": "x", "installed": "true"}, {"name": "ok", "installed": true}]})",
       .out = "ok \n",
       .err = "module \"x\" skipped: \"installed\" is not a boolean\n"},
      {.name = "not_json", .config = R"({"modules": [)", .status = kActionFailed, .err = "parse error at byte 14\n"},
      {.name = "empty_file", .config = "", .status = kActionFailed, .err = "parse error at byte 1\n"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.write("install/etc/quorind.json", c.config);
    vhtest::StringStreams streams;
    EXPECT_EQ(printModules(streams, host()), c.status);
    EXPECT_EQ(streams.outText(), c.out);
    EXPECT_EQ(streams.errText(), c.err);
  }
  // A missing file reads as empty text and gives the same error as the empty file.
  fs::remove(tmp_ / "install/etc/quorind.json");
  vhtest::StringStreams streams;
  EXPECT_EQ(printModules(streams, host()), kActionFailed);
  EXPECT_EQ(streams.errText(), "parse error at byte 1\n");
}

}  // namespace
}  // namespace velmora::configure
