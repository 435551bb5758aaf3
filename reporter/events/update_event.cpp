#include "reporter/events/update_event.h"

#include <cstdlib>
#include <new>

#include "reporter/events/number_parsing.h"

UpdateEvent::UpdateEvent(uint16_t statusCode, std::string reasonText)
    : ProductEvent(kName, statusCode, std::move(reasonText)) {}

void UpdateEvent::fieldsToJson(nlohmann::json& out) const {
  ProductEvent::fieldsToJson(out);
  out["vh_previous_product_version"] = previousProductVersion;
  out["update_ring"] = updateRing;
  out["update_from_cloud"] = updateFromCloud;
  out["update_server_port"] = velmora::agent::kelvo::updateServerPortNumber(updateServerPort);
  out["vh_pinned_version"] = pinnedVersion;
  out["script_log_contents"] = scriptLogContents;
}

void UpdateEvent::describe(std::ostream& out) const {
  ProductEvent::describe(out);
  out << " | vh_previous_product_version: " << previousProductVersion << " | update_ring: " << updateRing
      << " | update_from_cloud: " << updateFromCloud << " | update_server_port: " << updateServerPort
      << " | vh_pinned_version: " << pinnedVersion << " | script_log_contents: " << scriptLogContents;
}

namespace velmora::agent::kelvo {

int32_t updateServerPortNumber(const std::string& text) {
  // 64 bits on every architecture, then the low 32 bits, so that every build
  // gives the same number for the same text.
  return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::unique_ptr<UpdateEvent> createUpdateEvent(const std::string& status, const std::string& previousProductVersion,
                                               const std::string& updateRing, const std::string& updateFromCloud,
                                               const std::string& statusText, const std::string& updateServerPort,
                                               const std::string& pinnedVersion, const std::string& scriptLogContents) {
  uint16_t code = 0;
  if (!parseUInt16(status, code)) return nullptr;
  std::unique_ptr<UpdateEvent> event(new (std::nothrow) UpdateEvent(code, statusText));
  if (!event) return nullptr;
  event->previousProductVersion = previousProductVersion;
  event->updateRing = updateRing;
  event->updateFromCloud = updateFromCloud;
  event->updateServerPort = updateServerPort;
  event->pinnedVersion = pinnedVersion;
  event->scriptLogContents = scriptLogContents;
  return event;
}

}  // namespace velmora::agent::kelvo
