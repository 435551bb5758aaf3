#pragma once
// Turns the reporter's events into the one JSON-RPC 2.0 request the sender delivers:
// method "addJsonEvent", "params" with the common fields (gathered on the first request
// and kept) and the event data.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporter/events/basic_event.h"
#include "reporter/system_info.h"

namespace velmora::agent::kelvo {

class MessageComposerImpl {
 public:
  explicit MessageComposerImpl(GatheringSources sources);

  // Drops missing and invalid events; true with the request left empty when none is
  // left, else what createRequest returns.
  bool createAddEventRequestFrom(std::vector<std::unique_ptr<BasicEvent>> events, std::string& request);

  // Builds the request with fillData writing its "params"."data"; the text is compact,
  // keys in byte order, invalid UTF-8 bytes replaced. False after a logged failure.
  bool createRequest(const std::function<void(nlohmann::json&)>& fillData, std::string& request);

 private:
  std::unique_ptr<nlohmann::json> commonFields;
  std::string sensorName;
  std::string platformName;
  uint64_t lastRequestId = 0;
  GatheringSources sources;
};

// "com.varnholt.zkm" when <installDir>/etc/quorind.json has "container": true, else
// "com.varnholt.quorin" (a file that does not parse is logged).
void getSensorName(std::string& name, const std::string& installDir);

}  // namespace velmora::agent::kelvo
