#include "reporter/event_delivery.h"

#include <stdexcept>

namespace velmora::agent::kelvo {
namespace {

// The event channel is not part of this build yet: every delivery fails.
class UnavailableDelivery : public EventDelivery {
 public:
  DeliveryResult deliver(std::vector<std::unique_ptr<BasicEvent>>) override {
    throw std::runtime_error("event channel not available in this build");
  }
};

}  // namespace

std::unique_ptr<EventDelivery> createEventDelivery() { return std::make_unique<UnavailableDelivery>(); }

}  // namespace velmora::agent::kelvo
