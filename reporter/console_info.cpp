#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/config/json_pick.h"
#include "agent/crypto/build_keys.h"
#include "agent/fs/file_text.h"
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
  if (!readBoundedFile(agentConfigFile(installDir), text)) {
    if (errno == EFBIG) serverName = kNoInformation;  // larger than any: damaged, not missing
    return;
  }
  // Only the address list is kept of a file another account may have written; a
  // document that is no JSON or keeps more than the scan's bound is damaged.
  std::optional<nlohmann::json> list;
  try {
    list = std::move(pickJsonValues(text, {"/conn/srvaddrlist"})[0]);
  } catch (const std::exception&) {
  }
  if (!list || !list->is_array()) {
    serverName = kNoInformation;
    return;
  }
  std::vector<std::string> addresses;
  for (const auto& element : *list)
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
