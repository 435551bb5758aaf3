/*
 * Detects the cloud provider by querying the instance-metadata service at one endpoint with three
 * concurrent probes, one each for AWS, Google Cloud and Azure, started from the constructor
 * through std::async. Each probe reads its provider's values by HTTP GET through getValue with
 * provider-specific headers and trims them. Only when every read succeeded does it hand a Record
 * to store, which writes all six public strings under the mutex. AWS first tries without a token
 * and, failing that, asks for a session token by PUT and repeats the reads with it. The
 * constructor sets detected when any probe reports success; when two succeed, the one that stores
 * last supplies the whole record.
 */
#include "agent/cloud/cloud_platform.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "agent/host/ascii_text.h"
#include "agent/http/metadata_request.h"
#include "agent/http/url_credentials.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent {
namespace {

constexpr char kAwsIdentity[] = "/latest/meta-data/identity-credentials/ec2/info";
constexpr char kAwsImage[] = "/latest/meta-data/ami-id";
constexpr char kAwsInstance[] = "/latest/meta-data/instance-id";
constexpr char kAwsRegion[] = "/latest/meta-data/placement/region";
constexpr char kAwsToken[] = "/latest/api/token";
constexpr char kAwsTokenHeader[] = "X-aws-ec2-metadata-token: ";
constexpr char kAwsTokenTtlHeader[] = "X-aws-ec2-metadata-token-ttl-seconds: 300";

// Listed in the order readProvider maps to account, image, instance id, location and name, so the
// project id becomes the account and the zone the location.
constexpr const char* kGcpPaths[5] = {"/computeMetadata/v1/project/project-id", "/computeMetadata/v1/instance/image",
                                      "/computeMetadata/v1/instance/id", "/computeMetadata/v1/instance/zone",
                                      "/computeMetadata/v1/instance/name"};
// Same order for Azure: the subscription id becomes the account and the resource id the name.
constexpr const char* kAzurePaths[5] = {
    "/metadata/instance/compute/subscriptionId?api-version=2021-02-01&format=text",
    "/metadata/instance/compute/storageProfile/imageReference/id?api-version=2021-02-01&format=text",
    "/metadata/instance/compute/vmId?api-version=2021-02-01&format=text",
    "/metadata/instance/compute/location?api-version=2021-02-01&format=text",
    "/metadata/instance/compute/resourceId?api-version=2021-02-01&format=text"};

// Rethrows the captured exception only to reach its what() text; anything not derived from
// std::exception is logged without a message.
void logCaught(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    VH_WARNING(kCloudTag << "an exception was caught: " << e.what());
  } catch (...) {
    VH_WARNING(kCloudTag << "an unknown exception was caught");
  }
}

}  // namespace

CloudPlatform::CloudPlatform(const std::string& metadataEndpoint) : endpoint(metadataEndpoint) {
  try {
    // All three probes start before any result is awaited, so they run concurrently; get()
    // rethrows an exception a probe threw, which the catch below logs while detected stays false.
    std::future<bool> aws = startCloudProbe(&CloudPlatform::probeAws);
    std::future<bool> gcp = startCloudProbe(&CloudPlatform::probeGcp);
    std::future<bool> azure = startCloudProbe(&CloudPlatform::probeAzure);
    // The futures' destructors wait for the probes whose results are not looked at.
    detected = aws.get() || gcp.get() || azure.get();
  } catch (...) {
    logCaught(std::current_exception());
  }
}

CloudPlatform& CloudPlatform::instance(const std::string& metadataEndpoint) {
  // A function-local static is constructed once, thread-safely, by the first caller, so that
  // call's endpoint decides the probe target for the whole process.
  static CloudPlatform platform(metadataEndpoint);
  return platform;
}

std::future<bool> CloudPlatform::startCloudProbe(bool (CloudPlatform::*probe)()) {
  // std::launch::async runs each probe as if on its own thread instead of deferring it until get()
  // is called.
  return std::async(std::launch::async, probe, this);
}

bool CloudPlatform::getValue(const std::string& url, std::string& body, const std::vector<std::string>& headers) {
  // Cleared first because the callers reuse one body string across several reads.
  body.clear();
  long code = 0;
  const bool completed = metadataRequest("GET", url, code, body, headers);
  // Anything else, including a completed transfer answered with 404 or 401, counts as a failure
  // and is logged at debug level.
  if (completed && code == 200) return true;
  VH_DEBUG(kCloudTag << "failed to get \"" << hideUrlUserInfo(url) << "\": " << (completed ? "true" : "false")
                     << ", HTTP response: " << code);
  return false;
}

bool CloudPlatform::getAwsValue(const std::string& url, std::string& body, const std::string& token) {
  // With no token no header is sent, which is how the first, tokenless AWS attempt goes out.
  if (token.empty()) return getValue(url, body, {});
  return getValue(url, body, {kAwsTokenHeader + token});
}

bool CloudPlatform::getGcpValue(const std::string& url, std::string& body) {
  return getValue(url, body, {"Metadata-Flavor: Google"});
}

bool CloudPlatform::getAzureValue(const std::string& url, std::string& body) {
  return getValue(url, body, {"Metadata: true"});
}

void CloudPlatform::store(const Record& record, const char* providerName) {
  // Two successful probes may call this at the same time; the lock keeps the six fields from
  // mixing values of two providers.
  std::lock_guard lock(mutex);
  account = record.account;
  image = record.image;
  instanceId = record.instanceId;
  provider = providerName;
  location = record.location;
  name = record.name;
}

bool CloudPlatform::readAwsMetadata(const std::string& token) {
  std::string body;
  if (!getAwsValue(endpoint + kAwsIdentity, body, token)) return false;
  Record record;
  try {
    // The account comes from the identity document's AccountId and is not trimmed; a body that is
    // not JSON, a missing member or a non-string value throws, is logged as a warning and fails
    // the probe.
    record.account = nlohmann::json::parse(body).at("AccountId").get<std::string>();
  } catch (...) {
    logCaught(std::current_exception());
    return false;
  }
  if (!getAwsValue(endpoint + kAwsImage, body, token)) return false;
  record.image = trimSpace(body);
  if (!getAwsValue(endpoint + kAwsInstance, body, token)) return false;
  record.instanceId = trimSpace(body);
  if (!getAwsValue(endpoint + kAwsRegion, body, token)) return false;
  record.location = trimSpace(body);
  // No name path is read on AWS, so the instance id doubles as the name.
  record.name = record.instanceId;
  store(record, "aws");
  return true;
}

bool CloudPlatform::probeAws() {
  // Tokenless first: if the service answers plainly, no token is requested at all.
  if (readAwsMetadata("")) return true;
  long code = 0;
  std::string body;
  // The token is requested by PUT with a 300-second TTL header; a failed transfer or any status
  // but 200 ends the probe with no line from this method.
  if (!metadataRequest("PUT", endpoint + kAwsToken, code, body, {kAwsTokenTtlHeader}, true) || code != 200)
    return false;
  // Trimming removes only surrounding whitespace; line breaks inside the token survive it, hence
  // the check below.
  const std::string token = trimSpace(body);
  // A token that would end its header line could smuggle headers of its own.
  if (token.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  return readAwsMetadata(token);
}

bool CloudPlatform::readProvider(const char* const (&paths)[5], ValueReader read, const char* providerName) {
  std::string body, values[5];
  for (int i = 0; i < 5; ++i) {
    // Calls the provider's reader through the member pointer, which adds that provider's metadata
    // header to the GET.
    if (!(this->*read)(endpoint + paths[i], body)) return false;
    values[i] = trimSpace(body);
  }
  // The brace order follows Record's members (account, image, instanceId, location, name),
  // matching the order of the path arrays.
  store({values[0], values[1], values[2], values[3], values[4]}, providerName);
  return true;
}

bool CloudPlatform::probeGcp() { return readProvider(kGcpPaths, &CloudPlatform::getGcpValue, "gcp"); }

bool CloudPlatform::probeAzure() { return readProvider(kAzurePaths, &CloudPlatform::getAzureValue, "azure"); }

}  // namespace velmora::agent
