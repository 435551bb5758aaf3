#include "agent/host/install_dir.h"
#include "reporter/event_channel.h"

namespace velmora::agent::kelvo {

GatheringSources processGatheringSources() {
  GatheringSources sources;
  sources.installDir = installPath();
  return sources;
}

}  // namespace velmora::agent::kelvo
