#pragma once
// Whether the process runs on an AWS, Google Cloud or Azure virtual machine, and the
// instance's account, image, id, location and name, as the providers' instance-
// metadata services tell them. Detected once per process, the three probes in
// parallel.
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::agent {

class CloudPlatform {
 public:
  // The link-local address every provider's metadata service answers on.
  static constexpr const char* defaultMetadataEndpoint = "169.254.169.254";

  // Runs the three probes against the endpoint ("host" or "host:port") and returns
  // when all of them have ended.
  explicit CloudPlatform(const std::string& metadataEndpoint = defaultMetadataEndpoint);
  ~CloudPlatform() = default;
  CloudPlatform(const CloudPlatform&) = delete;
  CloudPlatform& operator=(const CloudPlatform&) = delete;

  // The process-wide result, detected on the first call (with that call's endpoint;
  // later endpoints are ignored) and kept until exit.
  static CloudPlatform& instance(const std::string& metadataEndpoint = defaultMetadataEndpoint);

  // Each successful probe stores all six at once; read them once construction returned.
  std::string account;
  std::string image;
  std::string instanceId;
  std::string provider;  // "aws", "gcp" or "azure"
  std::string location;
  std::string name;
  bool detected = false;  // at least one probe succeeded

 private:
  struct Record {
    std::string account, image, instanceId, location, name;
  };

  bool probeAws();
  bool probeGcp();
  bool probeAzure();
  bool readAwsMetadata(const std::string& token);
  bool getAwsValue(const std::string& url, std::string& body, const std::string& token);
  bool getGcpValue(const std::string& url, std::string& body);
  bool getAzureValue(const std::string& url, std::string& body);
  // One GET of the endpoint's path; true only for a completed transfer with status 200.
  bool getValue(const std::string& url, std::string& body, const std::vector<std::string>& headers);
  using ValueReader = bool (CloudPlatform::*)(const std::string& url, std::string& body);
  // Reads the five values of a provider in the order account, image, instance id,
  // location, name; the first failure ends the probe and nothing is stored.
  bool readProvider(const char* const (&paths)[5], ValueReader read, const char* providerName);
  void store(const Record& record, const char* providerName);
  std::future<bool> startCloudProbe(bool (CloudPlatform::*probe)());

  std::mutex mutex;  // guards the six strings while a probe stores them
  std::string endpoint;
};

}  // namespace velmora::agent
