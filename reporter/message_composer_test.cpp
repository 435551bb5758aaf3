// The request composer over a fixture machine: the request text, the events it
// carries, the once-gathered common fields and the failures that end a request.
#include "reporter/message_composer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/crypto/build_keys.h"
#include "reporter/events/critical_event.h"
#include "testing/fake_programs.h"
#include "testing/fixture_tree.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {
using nlohmann::json;

const BpfFunctions kNoBpf{[](enum bpf_prog_type, const void*) { return 0; },
                          [](libbpf_print_fn_t) { return libbpf_print_fn_t{}; }, []() -> struct btf* {return nullptr;
}  // namespace
, [](struct btf*) {},
};  // namespace velmora::agent::kelvo

std::unique_ptr<BasicEvent> critical(const std::string& issue = "issue") {
  return std::make_unique<StandaloneCriticalEvent>(7, issue, "error");
}

// A machine of fixture files, a PATH of fake programs, fixed product and platform sources.
class Composer : public ::testing::Test {
 protected:
  Composer()
      : fakes_(install_.path() / "fakebin"),
        path_("PATH", fakes_.dir().string()),
        hostIdentity_("HOSTIDENT_STANDIN_ID", "machine-identity"),
        wsl_(machine_.paths()) {
    std::filesystem::create_directories(fakes_.dir());
    machine_.write("proc/meminfo", "MemTotal:        8388608 kB\n");
    machine_.write("host/etc/os-release", "PRETTY_NAME=\"Fixture Linux 1\"\n");
    install_.write("etc/quorind.json", "{}");
  }
  // The composer's own log lines; the machine probes log what the fixture lacks.
  std::vector<std::string> composerLines() const {
    std::vector<std::string> out;
    for (const std::string& line : log_.texts())
      if (line.starts_with("KELVO_MSGCOMP: ")) out.push_back(line);
    return out;
  }

  GatheringSources sources() {
    GatheringSources s;
    s.paths = machine_.paths();
    s.installDir = install_.path().string();
    s.platform = [this] {
      ++platformCalls_;
      return platform_;
    };
    s.product.productInfo = [this](std::string& name, uint32_t& id, std::string& version, std::string& locale,
                                   std::string& ring) {
      ++productCalls_;
      if (productFailure_) throw std::runtime_error("product files unreadable");
      name = "Varnholt Guard Suite v2 ";
      id = 2733;
      version = "8.0.1";
      locale = "en-US";
      ring = "fast";
    };
    s.product.companyInfo = [](std::string& company, std::vector<std::string>& chain, std::string& hw) {
      company = "company-1";
      chain.push_back("parent");
      hw = "console-hw";
    };
    s.product.consoleInfo = [](std::string& server, std::string& type) {
      server = "ecs-1";
      type = "cloud";
    };
    s.bpf = &kNoBpf;
    s.wsl = &wsl_;
    s.hardwareIds = &hardwareIds_;
    return s;
  }

  json compose(MessageComposerImpl& composer, std::vector<std::unique_ptr<BasicEvent>> events) {
    std::string request;
    EXPECT_TRUE(composer.createAddEventRequestFrom(std::move(events), request));
    return json::parse(request);
  }
  static std::vector<std::unique_ptr<BasicEvent>> one(std::unique_ptr<BasicEvent> event) {
    std::vector<std::unique_ptr<BasicEvent>> events;
    events.push_back(std::move(event));
    return events;
  }

  vhtest::TempDir install_;
  testing::FixtureTree machine_;
  vhtest::FakePrograms fakes_;
  vhtest::ScopedEnv path_;
  vhtest::ScopedEnv hostIdentity_;
  WslDetection wsl_;
  HardwareIdCache hardwareIds_;
  PlatformDetection platform_;
  int platformCalls_ = 0;
  int productCalls_ = 0;
  bool productFailure_ = false;
  vhtest::LogCapture log_{LOG_LEVEL_INFO};
};

TEST_F(Composer, OneEventIsTheDataObjectOfAJsonRpcRequest) {
  MessageComposerImpl composer(sources());
  std::string request;
  ASSERT_TRUE(composer.createAddEventRequestFrom(one(critical()), request));
  // Compact, keys in byte order at every level.
  EXPECT_TRUE(request.starts_with(R"({"id":1,"jsonrpc":"2.0","method":"addJsonEvent","params":{"common_fields":{)"))
      << request;
  const json document = json::parse(request);
  EXPECT_EQ(document.dump(), request);
  const json& data = document["params"]["data"];
  EXPECT_EQ(data["event_name"], "m_critical_issue_occurred");
  EXPECT_EQ(data["issue"], "issue");

  const json& fields = document["params"]["common_fields"];
  EXPECT_EQ(fields["api_key"], std::string(reporterApiKey()));
  EXPECT_EQ(fields["sensor_name"], "com.varnholt.quorin");
  EXPECT_EQ(fields["platform"], "Unknown");
  EXPECT_EQ(fields["vh_product_version"], "8.0.1");
  EXPECT_EQ(fields["update_ring"], "fast");
  EXPECT_EQ(fields["qv_info"], (json{{"company_id", "company-1"},
                                     {"hw_id", "console-hw"},
                                     {"type", "cloud"},
                                     {"company_chain_id", {"parent"}},
                                     {"ecs", "ecs-1"}}));
  EXPECT_EQ(fields["os_name"], "Fixture Linux 1");
  EXPECT_EQ(fields["ram_size"], 9);
  EXPECT_EQ(fields["anon_id"], "machine-identity");
  EXPECT_EQ(fields["firewall"], "none");  // no firewall service answers on this PATH
  EXPECT_EQ(fields["iptables"], false);
  EXPECT_FALSE(fields.contains("features"));
  EXPECT_FALSE(fields.contains("container_platform"));
  // The API key is sent, never logged.
  EXPECT_FALSE(log_.contains(std::string(reporterApiKey())));
}

TEST_F(Composer, CommonFieldsAreGatheredOnceAndTheIdCounts) {
  MessageComposerImpl composer(sources());
  const json first = compose(composer, one(critical("first")));
  const json second = compose(composer, one(critical("second")));
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(second["id"], 2);
  EXPECT_EQ(first["params"]["common_fields"], second["params"]["common_fields"]);
  EXPECT_EQ(second["params"]["data"]["issue"], "second");
  EXPECT_EQ(productCalls_, 1);
  EXPECT_EQ(platformCalls_, 1);
}

TEST_F(Composer, SeveralEventsMakeAnArrayAndInvalidOnesAreDropped) {
  MessageComposerImpl composer(sources());
  std::vector<std::unique_ptr<BasicEvent>> events;
  events.push_back(critical("a"));
  events.push_back(nullptr);
  auto noVersion = critical("no version");
  noVersion->eventVersion.clear();
  events.push_back(std::move(noVersion));
  auto noTime = critical("no time");
  noTime->eventTime = 0;
  events.push_back(std::move(noTime));
  events.push_back(critical("b"));
  const json document = compose(composer, std::move(events));
  const json& data = document["params"]["data"];
  ASSERT_TRUE(data.is_array());
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["issue"], "a");
  EXPECT_EQ(data[1]["issue"], "b");
  EXPECT_EQ(composerLines(), std::vector<std::string>{"KELVO_MSGCOMP: event is NULL"});
}

TEST_F(Composer, NoEventLeftGivesAnEmptyRequestWithoutGathering) {
  MessageComposerImpl composer(sources());
  auto unnamed = critical();
  unnamed->eventName.clear();
  std::string request;
  EXPECT_TRUE(composer.createAddEventRequestFrom(one(std::move(unnamed)), request));
  EXPECT_EQ(request, "");
  EXPECT_EQ(productCalls_, 0);
}

TEST_F(Composer, AFailedGatheringFailsTheRequestAndIsTriedAgain) {
  MessageComposerImpl composer(sources());
  productFailure_ = true;
  std::string request;
  EXPECT_FALSE(composer.createAddEventRequestFrom(one(critical()), request));
  EXPECT_EQ(request, "");
  const std::vector<std::string> lines = composerLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("KELVO_MSGCOMP: caught std::exception | type: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" | what(): product files unreadable")) << lines[0];
  productFailure_ = false;
  EXPECT_EQ(compose(composer, one(critical()))["id"], 1);  // the failed gathering numbered nothing
  EXPECT_EQ(productCalls_, 2);
}

// A byte that is not UTF-8 is replaced; the event still goes out, and valid text stays
// byte for byte.
TEST_F(Composer, InvalidUtf8IsReplacedValidTextKept) {
  MessageComposerImpl composer(sources());
  std::string request;
  ASSERT_TRUE(composer.createAddEventRequestFrom(one(critical("caf\xe9 / caf\xc3\xa9")), request));
  EXPECT_NE(request.find("\"issue\":\"caf\xef\xbf\xbd / caf\xc3\xa9\""), std::string::npos) << request;
}

TEST_F(Composer, PlatformName) {
  struct Case {
    PlatformDetection detection;
    const char* name;
  } cases[] = {
      {{true, "gcp"}, "Google Cloud"}, {{true, "azure"}, "Azure"},  {{true, "aws"}, "AWS"},
      {{true, "other"}, "Unknown"},    {{false, "aws"}, "Unknown"}, {{false, ""}, "Unknown"},
  };
  for (const Case& c : cases) {
    platform_ = c.detection;
    MessageComposerImpl composer(sources());
    EXPECT_EQ(compose(composer, one(critical()))["params"]["common_fields"]["platform"], c.name)
        << c.detection.provider;
  }
}

TEST_F(Composer, FirewallIptablesAndContainersFromTheirCommands) {
  fakes_.addRecorder("firewall-cmd");
  fakes_.addRecorder("iptables");
  fakes_.addRecorder("docker");
  MessageComposerImpl composer(sources());
  const json fields = compose(composer, one(critical()))["params"]["common_fields"];
  EXPECT_EQ(fields["firewall"], "firewalld");
  EXPECT_EQ(fakes_.arguments("firewall-cmd"), (std::vector<std::vector<std::string>>{{"--state"}}));
  EXPECT_EQ(fields["iptables"], true);
  EXPECT_EQ(fields["container_platform"], (json{"docker"}));
}

TEST_F(Composer, DebugLogShowsTheGatheredValues) {
  log_.clear();
  vhtest::LogCapture debug(LOG_LEVEL_DEBUG);
  MessageComposerImpl composer(sources());
  compose(composer, one(critical()));
  const std::vector<std::string> lines = debug.texts(LOG_LEVEL_DEBUG);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("KELVO_MSGCOMP: gathered system and product information\n\ndevice type: "));
  EXPECT_NE(lines[0].find("\nRAM size: 9 GB\nOS type: Linux\nOS name: Fixture Linux 1\n"), std::string::npos);
  EXPECT_NE(lines[0].find("\nproduct ID: 2733\nproduct version: 8.0.1\n"), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("\ncgroup version: failed\n")) << lines[0];
}

TEST(InstalledFeatures, FromTheModulesOfTheDaemonConfiguration) {
  struct Case {
    const char* name;
    const char* config;
    std::set<std::string> features;
    bool throws = false;
  } cases[] = {
      {"missing", nullptr, {}},
      {"unparsable", "{\"modules\": [", {}},
      {"no_modules", R"({"log": {}})", {}},
      {"object_of_modules",
       R"({"modules": {"b": {"name": "edr", "installed": true}, "a": {"name": "av", "installed": true},
                       "c": {"name": "fw", "installed": false}, "d": {"installed": true}, "e": 5}})",
       {"av", "edr"}},
      {"array_with_duplicates",
       R"({"modules": [{"name": "zeta", "installed": true}, {"name": "Alpha", "installed": true},
                       {"name": "zeta", "installed": true}, {"name": "x"}]})",
       {"Alpha", "zeta"}},
      {"installed_not_a_boolean", R"({"modules": [{"name": "edr", "installed": "yes"}]})", {}, true},
      {"name_not_a_string", R"({"modules": [{"name": 3, "installed": true}]})", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir install;
    if (c.config != nullptr) install.write("etc/quorind.json", c.config);
    std::set<std::string> features;
    if (c.throws) {
      EXPECT_THROW(getInstalledFeatures(features, install.path().string()), json::type_error);
    } else {
      getInstalledFeatures(features, install.path().string());
      EXPECT_EQ(features, c.features);
    }
  }
}

TEST(SensorName, FromTheContainerFlag) {
  struct Case {
    const char* config;
    const char* name;
    bool logged;
  } cases[] = {
      {R"({"container": true})", "com.varnholt.zkm", false},
      {R"({"container": false})", "com.varnholt.quorin", false},
      {R"({"container": "true"})", "com.varnholt.quorin", false},
      {R"([true])", "com.varnholt.quorin", false},
      {"{\"container\": tru", "com.varnholt.quorin", true},
      {nullptr, "com.varnholt.quorin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::LogCapture log;
    vhtest::TempDir install;
    if (c.config != nullptr) install.write("etc/quorind.json", c.config);
    std::string name = "stale";
    getSensorName(name, install.path().string());
    EXPECT_EQ(name, c.name) << (c.config ? c.config : "no file");
    EXPECT_EQ(log.count("KELVO_MSGCOMP: error for config file: "), c.logged ? 1u : 0u)
        << ::testing::PrintToString(log.texts());
    if (c.logged) {
      EXPECT_NE(log.texts()[0].find(", at byte: "), std::string::npos);
    }
  }
}

TEST_F(Composer, AModuleEntryOfTheWrongTypeFailsTheRequest) {
  install_.write("etc/quorind.json", R"({"modules": [{"name": "edr", "installed": "yes"}]})");
  MessageComposerImpl composer(sources());
  std::string request;
  EXPECT_FALSE(composer.createAddEventRequestFrom(one(critical()), request));
  EXPECT_EQ(log_.count("KELVO_MSGCOMP: caught std::exception | type: "), 1u);
}

}  // namespace
}  // namespace velmora::agent::kelvo
