// The cloud settings: what one read takes from the registry, and the change path on a
// writable registry of the test's own.
#include "reporter/cloud_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/store_files.h"

namespace velmora::agent {

// gtest prints a Settings with this in failure messages; the five flags come out as one run of 0s
// and 1s before the instance and proxy members.
void PrintTo(const CloudSettings::Settings& s, std::ostream* os) {
  *os << "{" << s.autoConnect << s.criticalProtection << s.securityFeedback << s.fileSamples << s.allowFilesSubmission
      << " instance=" << s.cloudInstance << " proxy=" << s.proxy.enabled << " " << s.proxy.server << " " << s.proxy.user
      << " " << s.proxy.password << "}";
}

namespace {
using namespace storetest;

// A new registry over the test's store files, holding exactly the given values.
std::unique_ptr<SettingsRegistry> registryWith(const StoreFiles& files, const SettingsMap& values) {
  return std::make_unique<SettingsRegistry>(files.storeFile(), files.keys(), values);
}

// The expected result of a case that enables only the proxy: every flag false, no instance, and
// the given server, user and password.
CloudSettings::Settings proxyOnly(std::string server, std::string user = "", std::string password = "") {
  CloudSettings::Settings s;
  s.proxy = {true, std::move(server), std::move(user), std::move(password)};
  return s;
}

TEST(ReadCloudSettings, FromTheGlobalCloudKeys) {
  const SettingsMap proxyKeys = {{"/global/cloud/proxy/host", stringValue("http://proxy.example")},
                                 {"/global/cloud/proxy/username", stringValue("u")},
                                 {"/global/cloud/proxy/password", stringValue("p")}};
  // Puts a case's own keys on top of the host, username and password keys; an extra key replaces
  // one of the same name.
  auto with = [&](SettingsMap extra) {
    SettingsMap values = proxyKeys;
    for (auto& [k, v] : extra) values[k] = v;
    return values;
  };
  // Expected when every flag key is true and the instance is "eu"; the proxy stays at its
  // defaults.
  CloudSettings::Settings flags;
  flags.autoConnect = flags.criticalProtection = flags.securityFeedback = flags.fileSamples =
      flags.allowFilesSubmission = true;
  flags.cloudInstance = "eu";
  // In values_of_another_kind an integer 1 does not enable the proxy, so nothing else is read. In
  // no_host the host key is absent, so the host stays empty, and port 0 lies within range, which
  // gives ":0" with empty user and password.
  struct Case {
    const char* name;
    SettingsMap values;
    CloudSettings::Settings expected;
  } cases[] = {
      {"empty_store", {}, {}},
      {"every_flag_and_instance",
       {{"/global/cloud/autoConnect", boolValue(true)},
        {"/global/cloud/criticalProtection", boolValue(true)},
        {"/global/cloud/securityFeedback", boolValue(true)},
        {"/global/cloud/fileSamples", boolValue(true)},
        {"/global/cloud/allowFilesSubmission", boolValue(true)},
        {"/global/cloud/cloudInstance", stringValue("eu")}},
       flags},
      {"values_of_another_kind_are_skipped",
       {{"/global/cloud/autoConnect", stringValue("true")},
        {"/global/cloud/cloudInstance", intValue(3)},
        {"/global/cloud/proxy/enabled", intValue(1)}},
       {}},
      {"proxy_disabled_reads_no_proxy_keys", with({{"/global/cloud/proxy/enabled", boolValue(false)}}), {}},
      {"scheme_removed_default_port", with({{"/global/cloud/proxy/enabled", boolValue(true)}}),
       proxyOnly("proxy.example:8080", "u", "p")},
      {"stored_port",
       with({{"/global/cloud/proxy/enabled", boolValue(true)}, {"/global/cloud/proxy/port", intValue(3128)}}),
       proxyOnly("proxy.example:3128", "u", "p")},
      {"port_out_of_range",
       with({{"/global/cloud/proxy/enabled", boolValue(true)}, {"/global/cloud/proxy/port", intValue(70000)}}),
       proxyOnly("proxy.example:8080", "u", "p")},
      {"negative_port",
       with({{"/global/cloud/proxy/enabled", boolValue(true)}, {"/global/cloud/proxy/port", intValue(-1)}}),
       proxyOnly("proxy.example:8080", "u", "p")},
      {"text_port",
       with({{"/global/cloud/proxy/enabled", boolValue(true)}, {"/global/cloud/proxy/port", stringValue("3128")}}),
       proxyOnly("proxy.example:8080", "u", "p")},
      {"no_host",
       {{"/global/cloud/proxy/enabled", boolValue(true)}, {"/global/cloud/proxy/port", intValue(0)}},
       proxyOnly(":0")},
  };
  // One set of store files serves every case; each case builds its own registry over them.
  StoreFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto registry = registryWith(files, c.values);
    CloudSettings::Settings read;
    // read starts from defaults, so every member a case does not set must equal its default in
    // expected.
    readCloudSettings(*registry, read);
    EXPECT_EQ(read, c.expected);
    // The object reads the same at construction.
    EXPECT_EQ(CloudSettings(*registry).settings(), c.expected);
  }
}

// Records each notification in order, so the test can check both how many arrived and what each
// one carried.
class Recording : public CloudSettings {
 public:
  using CloudSettings::CloudSettings;
  void onSettingsChanged(const Settings& s) override { heard.push_back(s); }
  std::vector<Settings> heard;
};

// Writes a repeated value, a key outside /global/cloud and then real changes, and counts what
// reaches the override.
TEST(CloudSettingsChanges, OnlyADifferingChangeReachesTheListener) {
  StoreFiles files;
  const auto registry = registryWith(files, {{"/global/cloud/proxy/enabled", boolValue(true)},
                                             {"/global/cloud/proxy/host", stringValue("h")},
                                             {"/global/cloud/proxy/password", stringValue("old")}});
  Recording settings(*registry);
  EXPECT_TRUE(settings.heard.empty());  // the first read does not notify

  registry->set("/global/cloud/proxy/host", "h");  // same value
  registry->set("/global/other", true);            // outside /global/cloud
  EXPECT_TRUE(settings.heard.empty());

  // Only the password differs from the stored copy, so exactly one notification arrives: host "h"
  // with the default port 8080, no user, password "new".
  registry->set("/global/cloud/proxy/password", "new");
  ASSERT_EQ(settings.heard.size(), 1u);
  EXPECT_EQ(settings.heard[0], proxyOnly("h:8080", "", "new"));
  EXPECT_EQ(settings.settings(), settings.heard[0]);

  // Disabling the proxy keeps nothing of it: the new read starts from empty values.
  registry->set("/global/cloud/proxy/enabled", false);
  ASSERT_EQ(settings.heard.size(), 2u);
  EXPECT_EQ(settings.heard[1], CloudSettings::Settings{});

  // A change outside the proxy also notifies; the instance is checked on its own.
  registry->set("/global/cloud/cloudInstance", "us");
  ASSERT_EQ(settings.heard.size(), 3u);
  EXPECT_EQ(settings.heard[2].cloudInstance, "us");
}

// A listener that counts into the test's own variable, which outlives it.
class Counting : public CloudSettings {
 public:
  // calls_ refers to the test's variable, so the count stays readable after the object is gone.
  Counting(SettingsRegistry& registry, int& calls) : CloudSettings(registry), calls_(calls) {}
  void onSettingsChanged(const Settings&) override { ++calls_; }

 private:
  int& calls_;
};

// Destroying the object must end its subscription, so a later change never calls onSettingsChanged
// on freed memory.
TEST(CloudSettingsChanges, EndWithTheObject) {
  StoreFiles files;
  const auto registry = registryWith(files, {});
  int calls = 0;
  auto settings = std::make_unique<Counting>(*registry, calls);
  registry->set("/global/cloud/autoConnect", true);
  ASSERT_EQ(calls, 1) << "the listener hears a change while it lives";
  // Destroys the listener, and with it impl and its subscription, while the registry lives on.
  settings.reset();
  // The address sanitizer reports any call into the freed object.
  registry->set("/global/cloud/autoConnect", false);
  EXPECT_EQ(calls, 1) << "a change reached a destroyed listener";
}

}  // namespace
}  // namespace velmora::agent
