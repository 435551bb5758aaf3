#include "agent/cloud/cloud_platform.h"
#include "agent/host/install_dir.h"
#include "agent/settings/daemon_store.h"
#include "reporter/event_channel.h"
#include "reporter/product_info.h"

namespace velmora::agent::kelvo {

GatheringSources processGatheringSources() {
  GatheringSources sources;
  const std::string installDir = installPath();
  sources.installDir = installDir;
  sources.platform = [] {
    const CloudPlatform& platform = CloudPlatform::instance();
    return PlatformDetection{platform.detected, platform.provider};
  };
  sources.product.productInfo = [installDir](std::string& name, uint32_t& id, std::string& version, std::string& locale,
                                             std::string& ring) {
    int32_t productId = 0;
    getProductInfo(name, productId, version, locale, ring, getSettingsRegistry(agent::kDaemonStoreName), installDir);
    id = static_cast<uint32_t>(productId);
  };
  sources.product.companyInfo = [installDir](std::string& company, std::vector<std::string>& chain, std::string& hw) {
    getCompanyInfo(company, chain, hw, getSettingsRegistry(agent::kDaemonStoreName), installDir);
  };
  sources.product.consoleInfo = [installDir](std::string& server, std::string& type) {
    getConsoleInfo(server, type, installDir);
  };
  return sources;
}

}  // namespace velmora::agent::kelvo
