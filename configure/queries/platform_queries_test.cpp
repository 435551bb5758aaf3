/*
 * Checks checkFeature and the word-printing queries through one helper that runs a query on string
 * streams and captures its status and both outputs as a Printed value. The feature and package
 * cases are tables of exact expectations. The cloud cases build a CloudPlatform against a loopback
 * server that serves scripted metadata, with proxy variables cleared for the fixture's lifetime.
 */
#include "configure/queries/platform_queries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "configure/queries/feature_check.h"
#include "testing/background_process.h"
#include "testing/loopback_server.h"

namespace velmora::configure {
namespace {
using nlohmann::json;

struct Printed {
  int status;
  std::string out, err;
  // Defaulted equality compares all three fields, so one EXPECT_EQ checks the status and both
  // texts; PrintTo keeps a mismatch readable.
  bool operator==(const Printed&) const = default;
};
void PrintTo(const Printed& p, std::ostream* os) {
  *os << p.status << " out=\"" << p.out << "\" err=\"" << p.err << "\"";
}

template <typename Query>
Printed printed(Query query) {
  std::ostringstream out, err;
  const int status = query(out, err);
  return {status, out.str(), err.str()};
}

TEST(CheckFeature, KnowsTheSeventeenNamesExactly) {
  const Printed known{0, "1", ""};
  // Unknown names expect the message without a line end and "0" with status 1, exactly as
  // checkFeature writes them.
  const auto unknown = [](const std::string& name) { return Printed{1, "0", "checkFeature unknown : " + name}; };
  struct Case {
    std::string name;
    Printed expected;
  } cases[] = {
      {"FileScan", known},
      {"FileScan.Yara", known},
      {"UpdateServer", known},
      {"AntiExploit", known},
      {"EventCorrelator", known},
      {"PatchManagement", known},
      {"PatchManagementServer", known},
      {"VulnerabilityAssessment", known},
      {"ConditionalRunner", known},
      {"ContainerProtection", known},
      {"RemoteScan", known},
      {"NetworkMonitor", known},
      {"IntegrityMonitor", known},
      {"Ambrel", known},
      {"BehavioralScan", known},
      {"ActivityMonitor", known},
      {"Firewall", known},
      {"filescan", unknown("filescan")},
      {"FileScan.yara", unknown("FileScan.yara")},
      {"FileScan ", unknown("FileScan ")},
      {"", unknown("")},
      {"Firewall2", unknown("Firewall2")},
      {"PatchManagementServe", unknown("PatchManagementServe")},
      {std::string("Ambrel\0", 7), unknown(std::string("Ambrel\0", 7))},
  };
  // The near misses cover case, a trailing space, a suffix, a cut-off name, the empty name and an
  // embedded NUL. The NUL case is a seven-character string that a C-string comparison would read
  // as Ambrel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed([&](auto& o, auto& e) { return checkFeature(c.name, o, e); }), c.expected) << c.name;
  }
}

TEST(PackageQueries, PrintTheWordOrTheError) {
  using M = PackageManagerKind;
  const std::pair<M, Printed> managers[] = {
      {M::Apt, {0, "apt\n", ""}},       {M::Dnf, {0, "dnf\n", ""}},
      {M::Tdnf, {0, "tdnf\n", ""}},     {M::Yum, {0, "yum\n", ""}},
      {M::Zypper, {0, "zypper\n", ""}}, {M::None, {1, "", "Error: failed to determine the package manager\n"}}};
  for (const auto& [manager, expected] : managers)
    EXPECT_EQ(printed([&, manager = manager](auto& o, auto& e) { return printPackageManager(manager, o, e); }),
              expected);
  const std::pair<PackageFormat, Printed> formats[] = {
      {PackageFormat::Deb, {0, "deb\n", ""}},
      {PackageFormat::Rpm, {0, "rpm\n", ""}},
      {PackageFormat::None, {1, "", "Error: failed to determine the package format\n"}}};
  for (const auto& [format, expected] : formats)
    EXPECT_EQ(printed([&, format = format](auto& o, auto& e) { return printPackageFormat(format, o, e); }), expected);
}

class CloudQueries : public testing::Test {
 protected:
  // Cleared proxy variables keep the platform's requests from being sent through a proxy instead
  // of to the loopback server.
  vhtest::ProxyVariablesCleared noProxyVariables;

  std::pair<Printed, Printed> query(const json& metadata) {
    // The server answers with the given metadata under the key "metadata", and the platform is
    // built on the server's host and port, so detection reads this script.
    vhtest::LoopbackServer server({.script = json{{"metadata", metadata}}.dump()});
    const agent::CloudPlatform platform(server.hostPort());
    return {printed([&](auto& o, auto& e) { return printCloudPlatform(platform, o, e); }),
            printed([&](auto& o, auto& e) { return printCloudInstanceId(platform, o, e); })};
  }
};

TEST_F(CloudQueries, ProviderAndInstanceIdOfEachPlatform) {
  // Each provider keeps its id under a different key: instance for aws, id for gcp, vm for azure.
  // The expected outputs show which value each query takes.
  const json aws = {{"aws", {{"account", "1"}, {"image", "ami-1"}, {"instance", "i-0abc"}, {"region", "eu-west-1"}}}};
  const json gcp = {{"gcp", {{"project", "p"}, {"image", "img"}, {"id", "4711"}, {"zone", "z"}, {"name", "vm-1"}}}};
  const json azure = {
      {"azure", {{"subscription", "s"}, {"image", "i"}, {"vm", "vm-id"}, {"location", "l"}, {"resource", "r"}}}};
  EXPECT_EQ(query(aws), std::make_pair(Printed{0, "aws\n", ""}, Printed{0, "i-0abc\n", ""}));
  EXPECT_EQ(query(gcp), std::make_pair(Printed{0, "gcp\n", ""}, Printed{0, "4711\n", ""}));
  EXPECT_EQ(query(azure), std::make_pair(Printed{0, "azure\n", ""}, Printed{0, "vm-id\n", ""}));
}

TEST_F(CloudQueries, NoPlatformIsAnErrorOfBoth) {
  const Printed none{1, "", "Error: no cloud platform has been detected\n"};
  // An empty metadata object means no platform is detected, and both queries then give the same
  // error.
  EXPECT_EQ(query(json::object()), std::make_pair(none, none));
  // A free port with nothing listening on it: an unreachable endpoint also ends in no detection,
  // reported as the same error with status 1.
  const agent::CloudPlatform unreachable("127.0.0.1:" + std::to_string(vhtest::freeLoopbackPort()));
  EXPECT_EQ(printed([&](auto& o, auto& e) { return printCloudPlatform(unreachable, o, e); }), none);
}

}  // namespace
}  // namespace velmora::configure
