/*
 * Tests CloudPlatform against a local loopback server scripted with per-provider metadata as JSON,
 * checking the detected flag, the six stored strings and the exact debug and warning lines the
 * component logs. Each case builds a fresh server and log capture, constructs a platform on the
 * server's host:port, and compares the result with its expected lines, to which the 404 first-read
 * failures of the unserved providers are added. Further tests check the AWS token headers on the
 * wire, an endpoint with no listener, two serving providers at once, and the process-wide
 * instance.
 */
#include "agent/cloud/cloud_platform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/background_process.h"
#include "testing/log_capture.h"
#include "testing/loopback_server.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// Values carry stray spaces and newlines to show that plain-text reads are trimmed while the
// account parsed from JSON is not.
const json kAws = {
    {"account", " 123456789012 "}, {"image", "ami-0abc\n"}, {"instance", " i-0123"}, {"region", "eu-west-1\n"}};
const json kGcp = {{"project", "my-project\n"},
                   {"image", "projects/debian/global/images/d12"},
                   {"id", "4711"},
                   {"zone", "projects/1/zones/europe-west1-b"},
                   {"name", "vm-1"}};
const json kAzure = {{"subscription", "sub-1"},
                     {"image", "/img/1"},
                     {"vm", "vm-id-1"},
                     {"location", "westeurope"},
                     {"resource", "/subscriptions/sub-1/vm"}};

// update overwrites or adds top-level members of a copy, so a case changes one key of a base
// script without touching the shared constant.
json with(json base, const json& changes) {
  base.update(changes);
  return base;
}

// Mirrors the six public strings so a platform can be compared and printed as one value.
struct Record {
  std::string account, image, instanceId, provider, location, name;
  bool operator==(const Record&) const = default;
};
// Lets gtest print a mismatching record as its fields separated by bars.
void PrintTo(const Record& r, std::ostream* out) {
  *out << "{" << r.account << "|" << r.image << "|" << r.instanceId << "|" << r.provider << "|" << r.location << "|"
       << r.name << "}";
}
Record recordOf(const CloudPlatform& p) {
  return {.account = p.account,
          .image = p.image,
          .instanceId = p.instanceId,
          .provider = p.provider,
          .location = p.location,
          .name = p.name};
}

// The account keeps its spaces because it is parsed from the identity JSON, while image, instance
// and region are trimmed; name repeats the instance id.
const Record kAwsRecord{.account = " 123456789012 ",
                        .image = "ami-0abc",
                        .instanceId = "i-0123",
                        .provider = "aws",
                        .location = "eu-west-1",
                        .name = "i-0123"};
// The trailing newline of the project value is trimmed away.
const Record kGcpRecord{.account = "my-project",
                        .image = "projects/debian/global/images/d12",
                        .instanceId = "4711",
                        .provider = "gcp",
                        .location = "projects/1/zones/europe-west1-b",
                        .name = "vm-1"};
const Record kAzureRecord{.account = "sub-1",
                          .image = "/img/1",
                          .instanceId = "vm-id-1",
                          .provider = "azure",
                          .location = "westeurope",
                          .name = "/subscriptions/sub-1/vm"};

class CloudPlatformTest : public ::testing::Test {
 protected:
  vhtest::ProxyVariablesCleared noProxyVariables;
};

// The lines of this component (the HTTP client adds a line of its own once per process).
std::vector<vhtest::LogCapture::Entry> cloudLines(const vhtest::LogCapture& log) {
  // Only entries whose text starts with the cloud tag are kept, which drops the HTTP client's own
  // line.
  std::vector<vhtest::LogCapture::Entry> out;
  for (const auto& entry : log.entries())
    if (entry.second.rfind("CLOUD: ", 0) == 0) out.push_back(entry);
  std::sort(out.begin(), out.end());  // the probes run in parallel
  return out;
}

// The level-3 line of a failed read of the path.
std::string failed(const std::string& endpoint, const std::string& path, bool completed, int code) {
  // Rebuilds the debug line of getValue for the endpoint plus path, with the transfer result
  // spelled true or false and the status code.
  return "CLOUD: failed to get \"" + endpoint + path + "\": " + (completed ? "true" : "false") +
         ", HTTP response: " + std::to_string(code);
}
const std::string kAwsIdentity = "/latest/meta-data/identity-credentials/ec2/info";
const std::string kGcpProject = "/computeMetadata/v1/project/project-id";
const std::string kGcpZone = "/computeMetadata/v1/instance/zone";
const std::string kAzureSubscription = "/metadata/instance/compute/subscriptionId?api-version=2021-02-01&format=text";
const std::string kAzureImage =
    "/metadata/instance/compute/storageProfile/imageReference/id?api-version=2021-02-01&format=text";

TEST_F(CloudPlatformTest, EachProviderAndItsFailures) {
  struct Case {
    const char* name;
    json metadata;
    bool detected;
    Record record;
    // Lines at levels 1 and 3 besides those of the providers the case does not serve.
    std::function<std::vector<vhtest::LogCapture::Entry>(const std::string& endpoint)> lines;
  } cases[] = {
      {"aws without token",
       {{"aws", kAws}},
       true,
       kAwsRecord,
       [](auto) { return std::vector<vhtest::LogCapture::Entry>{}; }},
      {"aws with token",
       {{"aws", with(kAws, {{"token", "tok-123"}})}},
       true,
       kAwsRecord,
       [](const std::string& e) {
         // The tokenless identity read is expected to get 401, after which the token path succeeds
         // without logging anything.
         return std::vector<vhtest::LogCapture::Entry>{{3, failed(e, kAwsIdentity, true, 401)}};
       }},
      {"aws token refused",
       {{"aws", with(kAws, {{"token", "tok-123"}, {"token_status", 403}})}},
       false,
       {},
       [](const std::string& e) {
         // The token PUT answers 403; it logs nothing of its own, so only the tokenless 401
         // remains.
         return std::vector<vhtest::LogCapture::Entry>{{3, failed(e, kAwsIdentity, true, 401)}};
       }},
      {"aws token with a line break",
       {{"aws", with(kAws, {{"token", "tok\r\nX-Injected: 1"}})}},
       false,
       {},
       [](const std::string& e) {
         // The token is rejected before any read uses it, so no line follows the 401.
         return std::vector<vhtest::LogCapture::Entry>{{3, failed(e, kAwsIdentity, true, 401)}};
       }},
      {"aws identity not JSON",
       {{"aws", with(kAws, {{"identity_body", "<html>"}})}},
       false,
       {},
       [](auto) {
         // A body that is not JSON fails the parse, and the library's message is logged at level 1
         // through logCaught.
         return std::vector<vhtest::LogCapture::Entry>{
             {1,
              "CLOUD: an exception was caught: [json.exception.parse_error.101] parse error at line 1, column 1: "
              "syntax error while parsing value - invalid literal; last read: '<'"}};
       }},
      {"aws account not a string",
       {{"aws", with(kAws, {{"identity_body", R"({"AccountId": 5})"}})}},
       false,
       {},
       [](auto) {
         // A numeric AccountId fails get<std::string>() with the library's type error.
         return std::vector<vhtest::LogCapture::Entry>{
             {1, "CLOUD: an exception was caught: [json.exception.type_error.302] type must be string, but is number"}};
       }},
      {"gcp", {{"gcp", kGcp}}, true, kGcpRecord, [](auto) { return std::vector<vhtest::LogCapture::Entry>{}; }},
      {"gcp zone missing",
       {{"gcp", with(kGcp, {{"zone", nullptr}})}},
       false,
       {},
       [](const std::string& e) {
         // The zone, the fourth GCP read, answers 404, and the three successful reads before it
         // leave no line.
         return std::vector<vhtest::LogCapture::Entry>{{3, failed(e, kGcpZone, true, 404)}};
       }},
      {"azure", {{"azure", kAzure}}, true, kAzureRecord, [](auto) { return std::vector<vhtest::LogCapture::Entry>{}; }},
      {"azure image over 64 KiB",
       {{"azure", with(kAzure, {{"image", std::string(70000, 'i')}})}},
       false,
       {},
       [](const std::string& e) {
         // A value of 70000 bytes is expected to end as an incomplete transfer with code 0, and
         // nothing is stored.
         return std::vector<vhtest::LogCapture::Entry>{{3, failed(e, kAzureImage, false, 0)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json metadata = c.metadata;
    for (auto& [provider, config] : metadata.items())
      for (auto it = config.begin(); it != config.end();) it = it->is_null() ? config.erase(it) : std::next(it);
    vhtest::LoopbackServer server({.script = json{{"metadata", metadata}}.dump()});
    vhtest::LogCapture log(LOG_LEVEL_DEBUG);
    const std::string endpoint = server.hostPort();
    // Construction returns only after all three probes have ended, so the results can be read at
    // once.
    CloudPlatform platform(endpoint);
    EXPECT_EQ(platform.detected, c.detected);
    EXPECT_EQ(recordOf(platform), c.record);

    // The unserved providers fail at their first read with a 404.
    auto expected = c.lines(endpoint);
    // Each provider missing from the script fails at its first path with 404 and logs that single
    // line.
    if (!metadata.contains("aws")) expected.push_back({3, failed(endpoint, kAwsIdentity, true, 404)});
    if (!metadata.contains("gcp")) expected.push_back({3, failed(endpoint, kGcpProject, true, 404)});
    if (!metadata.contains("azure")) expected.push_back({3, failed(endpoint, kAzureSubscription, true, 404)});
    // Sorted like cloudLines, since the parallel probes log in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cloudLines(log), expected);
  }
}

TEST_F(CloudPlatformTest, TheTokenIsSentAsItsHeaderAndAnInjectedOneNever) {
  vhtest::LoopbackServer server({.script = json{{"metadata", {{"aws", with(kAws, {{"token", "tok-123"}})}}}}.dump()});
  CloudPlatform platform(server.hostPort());
  ASSERT_TRUE(platform.detected);
  bool sawToken = false;
  for (const auto& r : server.requests()) {
    // The token request must be a PUT with the 300-second TTL header and an empty body.
    if (r.path == "/latest/api/token") {
      EXPECT_EQ(r.method, "PUT");
      EXPECT_EQ(r.header("X-aws-ec2-metadata-token-ttl-seconds"), "300");
      EXPECT_EQ(r.body, "");
    }
    // At least one request must carry the token in its header.
    sawToken = sawToken || r.header("X-aws-ec2-metadata-token") == "tok-123";
  }
  EXPECT_TRUE(sawToken);

  vhtest::LoopbackServer spoofed(
      {.script = json{{"metadata", {{"aws", with(kAws, {{"token", "t\r\nX-Injected: 1"}})}}}}.dump()});
  CloudPlatform refused(spoofed.hostPort());
  // A token with a line break is never sent, so no request reaching the spoofed server may carry
  // the injected header.
  for (const auto& r : spoofed.requests()) EXPECT_EQ(r.header("X-Injected"), "<none>") << r.path;
}

TEST_F(CloudPlatformTest, NoMetadataServiceLeavesEverythingEmpty) {
  vhtest::LogCapture log(LOG_LEVEL_ALL);
  // A free port with no listener makes every first read an incomplete transfer with code 0.
  const std::string endpoint = "127.0.0.1:" + std::to_string(vhtest::freeLoopbackPort());
  CloudPlatform platform(endpoint);
  EXPECT_FALSE(platform.detected);
  EXPECT_EQ(recordOf(platform), Record{});
  std::vector<vhtest::LogCapture::Entry> expected = {{3, failed(endpoint, kAwsIdentity, false, 0)},
                                                     {3, failed(endpoint, kGcpProject, false, 0)},
                                                     {3, failed(endpoint, kAzureSubscription, false, 0)}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cloudLines(log), expected);
}

TEST_F(CloudPlatformTest, TwoProvidersGiveOneWholeRecord) {
  vhtest::LoopbackServer server({.script = json{{"metadata", {{"aws", kAws}, {"gcp", kGcp}}}}.dump()});
  CloudPlatform platform(server.hostPort());
  EXPECT_TRUE(platform.detected);
  const Record got = recordOf(platform);
  // Either provider's record may win, but store's lock must keep it whole, never a mix of both.
  EXPECT_TRUE(got == kAwsRecord || got == kGcpRecord) << ::testing::PrintToString(got);
}

TEST_F(CloudPlatformTest, TheProcessWideResultIsDetectedOnce) {
  vhtest::LoopbackServer server({.script = json{{"metadata", {{"azure", kAzure}}}}.dump()});
  CloudPlatform& first = CloudPlatform::instance(server.hostPort());
  EXPECT_EQ(first.provider, "azure");
  const size_t requests = server.requests().size();
  // A later call with another endpoint returns the same object and sends no further request to the
  // first server.
  EXPECT_EQ(&CloudPlatform::instance("127.0.0.1:1"), &first);
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace velmora::agent
