#include "agent/cloud/cloud_platform.h"
#include "agent/host/install_dir.h"
#include "reporter/event_channel.h"

namespace velmora::agent::kelvo {

GatheringSources processGatheringSources() {
  GatheringSources sources;
  sources.installDir = installPath();
  sources.platform = [] {
    const CloudPlatform& platform = CloudPlatform::instance();
    return PlatformDetection{platform.detected, platform.provider};
  };
  return sources;
}

}  // namespace velmora::agent::kelvo
