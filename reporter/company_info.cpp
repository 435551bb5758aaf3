#include <optional>

#include <nlohmann/json.hpp>

#include "agent/config/json_pick.h"
#include "agent/fs/file_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/agent_config_file.h"
#include "reporter/product_info.h"

namespace velmora::agent::kelvo {
namespace {

constexpr const char* kCompanyChainPath = "/modules/integration/companychain";

// Sets out to the value when it is a string.
void takeString(const std::optional<nlohmann::json>& value, std::string& out) {
  if (value && value->is_string()) out = value->get<std::string>();
}

}  // namespace

void getCompanyInfo(std::string& companyId, std::vector<std::string>& companyChain, std::string& consoleHardwareId,
                    const SettingsRegistryRead& registry, const std::filesystem::path& installDir) {
  try {
    // A file that cannot be read parses as empty, which is an error like any other.
    // Only the two members are kept of a file another account may have written.
    std::string text;
    readBoundedFile(agentConfigFile(installDir), text);
    const auto picked = pickJsonValues(text, {"/id/custid", "/id/hwid"});
    takeString(picked[0], companyId);
    takeString(picked[1], consoleHardwareId);
  } catch (const nlohmann::json::parse_error& e) {
    VH_ERROR(kCommonTag << "error for config file: " << e.what() << ", at byte: " << e.byte);
  } catch (const JsonOverBound& e) {
    VH_ERROR(kCommonTag << "error for config file: " << e.what() << ", at byte: " << 0);
  }
  // Child names in text order: 10 comes before 2.
  for (const std::string& child : registry.getChildren(kCompanyChainPath)) {
    std::string id;
    if (registry.getString(std::string(kCompanyChainPath) + "/" + child + "/id", id)) companyChain.push_back(id);
  }
}

}  // namespace velmora::agent::kelvo
