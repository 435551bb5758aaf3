#pragma once
// The reporter's event channel: the request composer and the message sender of one run.
#include <memory>
#include <vector>

#include "reporter/event_delivery.h"
#include "reporter/message_composer.h"
#include "reporter/message_sender.h"

namespace velmora::agent::kelvo {

class EventChannel : public EventDelivery {
 public:
  EventChannel(std::unique_ptr<MessageComposerImpl> composer, std::unique_ptr<MessageSenderImpl> sender);
  // The sender goes first, then the composer.
  ~EventChannel() override;

  // Composes one request from the events and sends it: NothingToSend when the
  // composer dropped every event, Failed (logged) when composing or sending failed.
  DeliveryResult deliver(std::vector<std::unique_ptr<BasicEvent>> events) override;

 private:
  std::unique_ptr<MessageComposerImpl> composer_;
  std::unique_ptr<MessageSenderImpl> sender_;
};

// Where the process's gathering reads: the real machine and product files.
GatheringSources processGatheringSources();

// The composer, then the sender subscribed to the own registry's cloud settings and
// initialised. Always a channel, whether or not the library could be bound; throws
// when the daemon's registry cannot be read.
std::unique_ptr<EventChannel> createEventChannel(GatheringSources sources = processGatheringSources(),
                                                 SenderSetup setup = {});

}  // namespace velmora::agent::kelvo
