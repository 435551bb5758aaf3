/*
 * Tests the product information readers against temporary install trees and a settings registry
 * loaded from a store file. The first test covers getProductInfo: the manifest version is read
 * once per process, and the update ring is read only when it is a string. A table covers
 * manifestVersion's fallback cases. Another table covers getCompanyInfo and getConsoleInfo over
 * many configuration documents and company chains, and checks the single error line logged on a
 * parse failure. Three more tests cover the byte position in that error, a configuration path that
 * is a directory, and an oversize configuration file.
 */
#include "reporter/product_info.h"

#include <gtest/gtest.h>

#include <optional>

#include "agent/crypto/build_keys.h"
#include "agent/settings/store/settings_store.h"
#include "testing/log_capture.h"
#include "testing/store_files.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {
using namespace storetest;

// A "quorind" registry loaded from a store file written with the test key.
class Fixture {
 public:
  // The configuration file is written only when given, so nullopt means it is missing. EXPECT_TRUE
  // lets construction go on after a failed save, and the registry is opened with the same file and
  // keys the store was written with.
  Fixture(const std::optional<std::string>& agentConfig, const SettingsMap& settings) {
    if (agentConfig) tree.writeInstall("etc/stelkng/stelkng.jso", *agentConfig);
    const auto file = files.storeFile("quorind");
    EXPECT_TRUE(saveSettingsStore(settings, file, files.keys()));
    registry = std::make_unique<SettingsRegistryRead>(file, files.keys());
  }
  vhtest::InstallTree tree;
  StoreFiles files;
  // The registry is created in the constructor body, after its store file exists, so it is held
  // through a pointer.
  std::unique_ptr<SettingsRegistryRead> registry;
};

// Runs first in the process (and alone under ctest): the manifest is read once.
TEST(ProductInfo, TheManifestIsReadOncePerProcess) {
  // The ring is stored as a string, so getProductInfo must copy it over the preset value.
  Fixture f(std::nullopt, {{"/modules/update/scheduled/product/updateRing", stringValue("fast")}});
  f.tree.writeInstall("etc/manifest.json", R"({"version": "8.0.1"})");
  // ring starts as "given" so the test can tell whether getProductInfo wrote it.
  std::string name, version, locale, ring = "given";
  int32_t id = 0;
  getProductInfo(name, id, version, locale, ring, *f.registry, f.tree.install());
  // The name is the display name joined to the version text, trailing space included.
  EXPECT_EQ(name, "Varnholt Guard Suite v2 ");
  EXPECT_EQ(id, 2733);
  EXPECT_EQ(version, "8.0.1");
  EXPECT_EQ(locale, "en-US");
  EXPECT_EQ(ring, "fast");

  // The manifest now says "9.0", but the once-only read has already happened, so getProductInfo
  // still reports "8.0.1".
  f.tree.writeInstall("etc/manifest.json", R"({"version": "9.0"})");
  getProductInfo(name, id, version, locale, ring, *f.registry, f.tree.install());
  EXPECT_EQ(version, "8.0.1");
  readProductVersion(f.tree.install());  // the explicit read replaces it
  EXPECT_EQ(productVersion(), "9.0");

  // The ring is stored as an integer, so the string read fails and ring must keep its preset
  // value.
  Fixture noRing(std::nullopt, {{"/modules/update/scheduled/product/updateRing", intValue(3)}});
  ring = "given";
  getProductInfo(name, id, version, locale, ring, *noRing.registry, noRing.tree.install());
  EXPECT_EQ(ring, "given");
}

// Each case writes a manifest under its own name, or leaves it absent, and expects either the
// version string or the default passed as fallback.
TEST(ProductInfo, ManifestVersion) {
  vhtest::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // none: no file
    std::string version;
  } cases[] = {
      {"no manifest", std::nullopt, kDefaultProductVersion},
      {"version text", R"({"version": "8.0.1", "other": 1})", "8.0.1"},
      {"version a number", R"({"version": 8})", kDefaultProductVersion},
      {"no version", R"({"name": "x"})", kDefaultProductVersion},
      {"not an object", R"(["8.0.1"])", kDefaultProductVersion},
      {"malformed", R"({"version": "8.0.1")", kDefaultProductVersion},
      {"empty", "", kDefaultProductVersion},
  };
  for (const auto& c : cases) {
    // The path is built even when no file is written, so the "no manifest" case reads a missing
    // file.
    const auto file = dir / c.name;
    if (c.manifest) dir.write(c.name, *c.manifest);
    EXPECT_EQ(manifestVersion(file, kDefaultProductVersion), c.version) << c.name;
  }
  // A directory cannot be read as a file, so the given fallback comes back unchanged.
  EXPECT_EQ(manifestVersion(dir.path(), "kept"), "kept");  // a directory in its place
}

TEST(ProductInfo, CompanyAndConsoleInformation) {
  // Addresses built with this suffix are the ones the console reader classes as cloud; all others
  // count as on-premises.
  const std::string suffix(cloudConsoleDomainSuffix());
  const std::string parseError = "KELVO_COMMON: error for config file: ";
  // Ids 0, 1, 2 and 10 are strings. Id 3 is an integer and entry 4 has no id, so both are skipped.
  // The expected order c0, c1, c10, c2 follows the child names as text, where "10" sorts before
  // "2".
  const SettingsMap chain = {{"/modules/integration/companychain/0/id", stringValue("c0")},
                             {"/modules/integration/companychain/1/id", stringValue("c1")},
                             {"/modules/integration/companychain/2/id", stringValue("c2")},
                             {"/modules/integration/companychain/10/id", stringValue("c10")},
                             {"/modules/integration/companychain/3/id", intValue(3)},
                             {"/modules/integration/companychain/4/name", stringValue("no id")}};
  // A case's expected outputs are the values after the call. "given-id", "given-hw" and
  // "given-type" mean the preset was kept. The defaulted serverName means an empty string.
  struct Case {
    const char* name;
    std::optional<std::string> agentConfig;  // none: no file
    SettingsMap settings = {};
    std::string companyId, hardwareId;
    std::vector<std::string> chain = {};  // after "given"
    std::string errorLine = {};           // prefix of the one level-0 line, empty for none
    std::string serverName = {}, consoleType;
  } cases[] = {
      {.name = "no configuration file",
       .agentConfig = std::nullopt,
       .settings = {{"/modules/integration/companychain/0/id", stringValue("c0")}},
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .chain = {"c0"},
       .errorLine = parseError + "[json.exception.parse_error.101] parse error at line 1, column 1: ",
       .consoleType = "given-type"},
      {.name = "ids and a cloud address with a scheme",
       .agentConfig = R"({"id": {"custid": "C-1", "hwid": "H-1"}, "conn": {"srvaddrlist": ["https://eu1)" + suffix +
                      R"(:443/api"]}})",
       .settings = chain,
       .companyId = "C-1",
       .hardwareId = "H-1",
       .chain = {"c0", "c1", "c10", "c2"},
       .serverName = "eu1",
       .consoleType = "cloud"},
      {.name = "first cloud address after others",
       .agentConfig = R"({"conn": {"srvaddrlist": ["onprem.corp:8443", "", 5, "wss://eu2)" + suffix + R"(", "eu3)" +
                      suffix + R"("]}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "eu2",
       .consoleType = "cloud"},
      {.name = "a cloud address without a scheme",
       .agentConfig = R"({"conn": {"srvaddrlist": ["us)" + suffix + R"("]}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "us",
       .consoleType = "cloud"},
      {.name = "on-premises addresses only",
       .agentConfig = R"({"conn": {"srvaddrlist": ["https://console.corp:8443", "10.0.0.5"]}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "on-prem",
       .consoleType = "on-prem"},
      {.name = "empty address list",
       .agentConfig = R"({"conn": {"srvaddrlist": []}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .consoleType = "given-type"},
      {.name = "non-strings only",
       .agentConfig = R"({"conn": {"srvaddrlist": [1, null, "", {"a": "b"}]}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .consoleType = "given-type"},
      {.name = "address list a string",
       .agentConfig = R"({"conn": {"srvaddrlist": "eu1)" + suffix + R"("}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "could not retrieve information",
       .consoleType = "given-type"},
      {.name = "no conn object",
       .agentConfig = R"({"conn": ["x"], "id": {"custid": 7, "hwid": null}})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "could not retrieve information",
       .consoleType = "given-type"},
      {.name = "ids below a non-object",
       .agentConfig = R"({"id": "C-1"})",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "could not retrieve information",
       .consoleType = "given-type"},
      {.name = "document an array",
       .agentConfig = R"([{"id": {"custid": "C-1"}}])",
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .serverName = "could not retrieve information",
       .consoleType = "given-type"},
      {.name = "malformed document",
       .agentConfig = R"({"id": {"custid": "C-1"})",
       .settings = chain,
       .companyId = "given-id",
       .hardwareId = "given-hw",
       .chain = {"c0", "c1", "c10", "c2"},
       .errorLine = parseError + "[json.exception.parse_error.101] parse error at line 1, column 25:",
       .serverName = "could not retrieve information",
       .consoleType = "given-type"},
  };
  // Each case gets a fresh fixture and log capture, so neither files nor log lines carry over
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.agentConfig, c.settings);
    vhtest::LogCapture log;
    // The outputs are preset so the test can tell a kept value from a written one.
    std::string companyId = "given-id", hardwareId = "given-hw";
    std::vector<std::string> companyChain = {"given"};
    getCompanyInfo(companyId, companyChain, hardwareId, *f.registry, f.tree.install());
    EXPECT_EQ(companyId, c.companyId);
    EXPECT_EQ(hardwareId, c.hardwareId);
    // The chain is appended to, never replaced, so the expected chain starts with the preset
    // "given".
    std::vector<std::string> expectedChain = {"given"};
    expectedChain.insert(expectedChain.end(), c.chain.begin(), c.chain.end());
    EXPECT_EQ(companyChain, expectedChain);
    const auto lines = log.entries();
    // A case logs exactly one error line, or none when errorLine is empty.
    EXPECT_EQ(lines.size(), c.errorLine.empty() ? 0u : 1u);
    // The size check guards the index when the count check above has already failed.
    if (!c.errorLine.empty() && lines.size() == 1) {
      EXPECT_EQ(lines[0].first, LOG_LEVEL_ERROR);
      // rfind with position 0 succeeds only at the start, so this is a prefix test. The parser
      // text after the prefix may differ in detail.
      EXPECT_EQ(lines[0].second.rfind(c.errorLine, 0), 0u) << lines[0].second;
    }

    // The console outputs are preset too; cases expect either a written value or the preset
    // "given-type".
    std::string serverName = "given-name", consoleType = "given-type";
    getConsoleInfo(serverName, consoleType, f.tree.install());
    EXPECT_EQ(serverName, c.serverName);
    EXPECT_EQ(consoleType, c.consoleType);
  }
}

// The document is 24 bytes long and lacks its closing brace, so the parser fails at byte 25, just
// past the end. The logged line must end with that number.
TEST(ProductInfo, TheParseErrorNamesItsBytePosition) {
  Fixture f(R"({"id": {"custid": "C-1"})", {});
  vhtest::LogCapture log;
  std::string companyId, hardwareId;
  std::vector<std::string> chain;
  getCompanyInfo(companyId, chain, hardwareId, *f.registry, f.tree.install());
  ASSERT_EQ(log.texts().size(), 1u);
  const std::string line = log.texts()[0];
  // The position is taken from the last ", at byte: " in the line, so the parser message before it
  // does not matter.
  EXPECT_EQ(line.substr(line.rfind(", at byte: ")), ", at byte: 25");
}

// The configuration path is a directory. The company chain is still read from the registry, one
// error is logged, the company id is kept, the server name is cleared and the console type is
// kept.
TEST(ProductInfo, AnUnreadableConfigurationFileCountsAsMissing) {
  Fixture f(std::nullopt, {{"/modules/integration/companychain/0/id", stringValue("c0")}});
  std::filesystem::create_directories(f.tree.install() / "etc/stelkng/stelkng.jso");
  vhtest::LogCapture log;
  std::string companyId = "given-id", hardwareId, serverName = "given-name", consoleType = "given-type";
  std::vector<std::string> chain;
  getCompanyInfo(companyId, chain, hardwareId, *f.registry, f.tree.install());
  EXPECT_EQ(companyId, "given-id");
  EXPECT_EQ(chain, std::vector<std::string>{"c0"});
  EXPECT_EQ(log.count("KELVO_COMMON: error for config file: "), 1u);
  getConsoleInfo(serverName, consoleType, f.tree.install());
  EXPECT_EQ(serverName, "");
  EXPECT_EQ(consoleType, "given-type");
}

// A configuration file larger than any real one is damaged for both readers, as one
// that does not parse is: the company information logs the error and keeps what it
// had, the console information says it could not retrieve it.
TEST(ProductInfo, AnOversizeConfigurationFileIsDamagedForEveryReader) {
  Fixture f(R"({"id": {"custid": "C-1"}, "conn": {"srvaddrlist": ["10.0.0.5"]}})", {});
  // Grows the file to 67108865 bytes, one byte past 64 MiB. The added bytes are zeros, but a valid
  // document comes before them.
  std::filesystem::resize_file(f.tree.install() / "etc/stelkng/stelkng.jso", (std::uintmax_t{64} << 20) + 1);
  vhtest::LogCapture log;
  std::string companyId = "given-id", hardwareId = "given-hw", serverName = "given-name", consoleType = "given-type";
  std::vector<std::string> chain;
  getCompanyInfo(companyId, chain, hardwareId, *f.registry, f.tree.install());
  EXPECT_EQ(companyId, "given-id");
  EXPECT_EQ(log.count("KELVO_COMMON: error for config file: "), 1u);
  getConsoleInfo(serverName, consoleType, f.tree.install());
  EXPECT_EQ(serverName, "could not retrieve information");
  EXPECT_EQ(consoleType, "given-type");
}

}  // namespace
}  // namespace velmora::agent::kelvo
