#include <nlohmann/json.hpp>

#include "agent/host/file_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/agent_config_file.h"
#include "reporter/product_info.h"

namespace velmora::agent::kelvo {
namespace {

constexpr const char* kCompanyChainPath = "/modules/integration/companychain";

// Sets out to the string at the pointer, when the document holds one there.
void takeString(const nlohmann::json& document, const char* pointer, std::string& out) {
  const nlohmann::json::json_pointer at(pointer);
  if (document.contains(at) && document.at(at).is_string()) out = document.at(at).get<std::string>();
}

}  // namespace

void getCompanyInfo(std::string& companyId, std::vector<std::string>& companyChain, std::string& consoleHardwareId,
                    const SettingsRegistryRead& registry, const std::filesystem::path& installDir) {
  try {
    // A file that cannot be read parses as empty, which is an error like any other.
    std::string text;
    readBoundedFile(agentConfigFile(installDir), text);
    const nlohmann::json document = nlohmann::json::parse(text);
    takeString(document, "/id/custid", companyId);
    takeString(document, "/id/hwid", consoleHardwareId);
  } catch (const nlohmann::json::parse_error& e) {
    VH_ERROR(kCommonTag << "error for config file: " << e.what() << ", at byte: " << e.byte);
  }
  // Child names in text order: 10 comes before 2.
  for (const std::string& child : registry.getChildren(kCompanyChainPath)) {
    std::string id;
    if (registry.getString(std::string(kCompanyChainPath) + "/" + child + "/id", id)) companyChain.push_back(id);
  }
}

}  // namespace velmora::agent::kelvo
