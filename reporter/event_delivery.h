#pragma once
// Delivery of the reporter's events: the request composer wraps them into one
// telemetry request and the message sender delivers it over the event channel.
#include <memory>
#include <vector>

#include "reporter/events/basic_event.h"

namespace velmora::agent::kelvo {

enum class DeliveryResult {
  Delivered,
  NothingToSend,  // every event was dropped by the composer's checks
  Failed,         // composing or sending failed; the reason is logged
};

class EventDelivery {
 public:
  virtual ~EventDelivery() = default;
  virtual DeliveryResult deliver(std::vector<std::unique_ptr<BasicEvent>> events) = 0;
};

// The channel of this process; throws when it cannot be created.
std::unique_ptr<EventDelivery> createEventDelivery();

}  // namespace velmora::agent::kelvo
