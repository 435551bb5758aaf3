#include <nlohmann/json.hpp>

#include "agent/crypto/build_keys.h"
#include "agent/host/file_text.h"
#include "reporter/agent_config_file.h"
#include "reporter/product_info.h"

namespace velmora::agent::kelvo {
namespace {

constexpr const char* kCloud = "cloud";
constexpr const char* kOnPremises = "on-prem";
constexpr const char* kNoInformation = "could not retrieve information";

}  // namespace

void getConsoleInfo(std::string& serverName, std::string& consoleType, const std::filesystem::path& installDir) {
  serverName.clear();
  std::string text;
  if (!readBoundedFile(agentConfigFile(installDir), text)) return;
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  const auto conn = document.is_object() ? document.find("conn") : document.end();
  if (!document.is_object() || conn == document.end() || !conn->is_object() || !conn->contains("srvaddrlist") ||
      !conn->at("srvaddrlist").is_array()) {
    serverName = kNoInformation;
    return;
  }
  std::vector<std::string> addresses;
  for (const auto& element : conn->at("srvaddrlist"))
    if (element.is_string() && !element.get<std::string>().empty()) addresses.push_back(element.get<std::string>());
  if (addresses.empty()) return;

  const std::string suffix(cloudConsoleDomainSuffix());
  for (const std::string& address : addresses) {
    const size_t at = address.find(suffix);
    if (at == std::string::npos) continue;
    std::string host = address.substr(0, at);
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    serverName = host;
    consoleType = kCloud;
    return;
  }
  serverName = kOnPremises;
  consoleType = kOnPremises;
}

}  // namespace velmora::agent::kelvo
