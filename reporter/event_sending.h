#pragma once
#include <functional>
#include <memory>

#include "reporter/event_delivery.h"
#include "reporter/events/basic_event.h"

namespace velmora::agent::kelvo {

using EventDeliveryFactory = std::function<std::unique_ptr<EventDelivery>()>;

// Sends the event over a new channel and returns the exit status: 0 when it was
// delivered or nothing was left to send, 1 (with "MAIN: failed to send event"
// logged) when creating the channel, writing the event or delivering it failed.
int sendEvent(std::unique_ptr<BasicEvent> event, const EventDeliveryFactory& createDelivery = createEventDelivery);

}  // namespace velmora::agent::kelvo
