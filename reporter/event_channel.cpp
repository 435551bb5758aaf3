/*
 * Joins a request composer and a message sender into one EventDelivery. deliver turns the events
 * into a single request string and returns early when composing fails or leaves nothing; otherwise
 * it sends the request. The factory builds both parts and initialises the sender before wrapping
 * them.
 */
#include "reporter/event_channel.h"

#include "agent/host/install_dir.h"

namespace velmora::agent::kelvo {

EventChannel::EventChannel(std::unique_ptr<MessageComposerImpl> composer, std::unique_ptr<MessageSenderImpl> sender)
    : composer_(std::move(composer)), sender_(std::move(sender)) {}

// The explicit resets fix the teardown order here, so it does not depend on the order in which the
// members are declared.
EventChannel::~EventChannel() {
  sender_.reset();
  composer_.reset();
}

DeliveryResult EventChannel::deliver(std::vector<std::unique_ptr<BasicEvent>> events) {
  std::string request;
  if (!composer_->createAddEventRequestFrom(std::move(events), request)) return DeliveryResult::Failed;
  // Composing succeeded but produced no text, so every event was dropped; this is reported apart
  // from Failed and nothing is sent.
  if (request.empty()) return DeliveryResult::NothingToSend;
  std::string response;
  return sender_->send(request, response) ? DeliveryResult::Delivered : DeliveryResult::Failed;
}

std::unique_ptr<EventChannel> createEventChannel(GatheringSources sources, SenderSetup setup) {
  auto composer = std::make_unique<MessageComposerImpl>(std::move(sources));
  auto sender = std::make_unique<MessageSenderImpl>(std::move(setup));
  // init runs before the sender is handed over, so every channel this factory returns holds an
  // initialised sender.
  sender->init();
  return std::make_unique<EventChannel>(std::move(composer), std::move(sender));
}

std::unique_ptr<EventDelivery> createEventDelivery() { return createEventChannel(); }

}  // namespace velmora::agent::kelvo
