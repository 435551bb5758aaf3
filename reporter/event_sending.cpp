#include "reporter/event_sending.h"

#include <exception>
#include <vector>

#include "agent/log/log.h"

namespace velmora::agent::kelvo {

int sendEvent(std::unique_ptr<BasicEvent> event, const EventDeliveryFactory& createDelivery) {
  // Every step runs inside this handler. The debug dump replaces bytes that are not
  // valid UTF-8 (caller text may hold them), so the log level never changes what is
  // sent: the delivery decides about such an event as it does at any level.
  try {
    const std::unique_ptr<EventDelivery> delivery = createDelivery();
    nlohmann::json eventJson;
    event->toJson(eventJson);
    VH_DEBUG("MAIN: sending event: " << eventJson.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::vector<std::unique_ptr<BasicEvent>> events;
    events.push_back(std::move(event));
    if (delivery->deliver(std::move(events)) != DeliveryResult::Failed) return 0;
  } catch (const std::exception& e) {
    VH_ERROR("MAIN: " << e.what());
  }
  VH_ERROR("MAIN: failed to send event");
  return 1;
}

}  // namespace velmora::agent::kelvo
