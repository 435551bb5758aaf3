/*
 * Checks sendEvent's exit status, its logged messages and the events it hands over, for each
 * delivery answer, for a delivery that throws and for a factory that throws. It also checks that
 * the JSON dump of the event is logged only at debug level, with invalid UTF-8 replaced, while the
 * event is still delivered. FakeDelivery records the raw pointer of each event it receives. Each
 * case compares that pointer with the one taken before the event was moved into sendEvent.
 */
#include "reporter/event_sending.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "reporter/events/critical_event.h"
#include "testing/log_capture.h"

namespace velmora::agent::kelvo {
namespace {

// A delivery that records what it was given and answers as told.
struct FakeDelivery : EventDelivery {
  // seen is borrowed, not owned. It points at the test's vector, which outlives the delivery
  // because sendEvent destroys the delivery before it returns.
  explicit FakeDelivery(std::optional<DeliveryResult> answer, std::vector<const BasicEvent*>* seen)
      : answer(answer), seen(seen) {}
  DeliveryResult deliver(std::vector<std::unique_ptr<BasicEvent>> events) override {
    for (const auto& e : events) seen->push_back(e.get());
    // The event is recorded before the throw, so the delivery_throws case still expects it in
    // seen.
    if (!answer) throw std::runtime_error("request could not be composed");
    return *answer;
  }
  std::optional<DeliveryResult> answer;
  std::vector<const BasicEvent*>* seen;
};

struct SendCase {
  const char* name;
  std::optional<DeliveryResult> answer;  // none: the delivery throws
  // When true, the factory throws "no channel" before any delivery exists, so seen must stay
  // empty.
  bool channelFails;
  int status;
  std::vector<std::string> messages;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

// A thrown message is logged with the "MAIN: " prefix, followed by the generic failure line.
// NothingToSend counts as success, so it gives status 0 and logs nothing.
const SendCase kSendCases[] = {
    {"delivered", DeliveryResult::Delivered, false, 0, {}},
    {"nothing_left_to_send", DeliveryResult::NothingToSend, false, 0, {}},
    {"delivery_failed", DeliveryResult::Failed, false, 1, {"MAIN: failed to send event"}},
    {"delivery_throws", std::nullopt, false, 1, {"MAIN: request could not be composed", "MAIN: failed to send event"}},
    {"channel_fails", DeliveryResult::Delivered, true, 1, {"MAIN: no channel", "MAIN: failed to send event"}},
};

class SendEvent : public testing::TestWithParam<SendCase> {};

TEST_P(SendEvent, ExitStatusFollowsTheDelivery) {
  const SendCase& c = GetParam();
  // Capturing at INFO keeps the debug dump out of log.texts(), so messages lists only the error
  // lines.
  vhtest::LogCapture log(LOG_LEVEL_INFO);
  std::vector<const BasicEvent*> seen;
  auto event = std::make_unique<StandaloneCriticalEvent>(1, "issue", "error");
  const BasicEvent* sent = event.get();
  const int status = sendEvent(std::move(event), [&]() -> std::unique_ptr<EventDelivery> {
    if (c.channelFails) throw std::runtime_error("no channel");
    return std::make_unique<FakeDelivery>(c.answer, &seen);
  });
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(log.texts(), c.messages);
  EXPECT_EQ(seen, c.channelFails ? std::vector<const BasicEvent*>{} : std::vector<const BasicEvent*>{sent});
}

INSTANTIATE_TEST_SUITE_P(Cases, SendEvent, testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendEventDebugDump, WrittenAtDebugLevelOnly) {
  for (int level : {LOG_LEVEL_INFO, LOG_LEVEL_DEBUG}) {
    vhtest::LogCapture log(level);
    std::vector<const BasicEvent*> seen;
    auto event = std::make_unique<StandaloneCriticalEvent>(3, "issue", "error");
    nlohmann::json expected;
    event->toJson(expected);
    sendEvent(std::move(event), [&] { return std::make_unique<FakeDelivery>(DeliveryResult::Delivered, &seen); });
    if (level == LOG_LEVEL_INFO) {
      EXPECT_TRUE(log.entries().empty());
    } else {
      // For valid UTF-8, the default dump() gives the same text as the replacing dump in
      // sendEvent.
      EXPECT_EQ(log.entries(),
                (std::vector<vhtest::LogCapture::Entry>{{LOG_LEVEL_DEBUG, "MAIN: sending event: " + expected.dump()}}));
    }
  }
}

// Caller text that is not valid UTF-8 is shown with replacement characters in the
// debug dump, and the event goes to the delivery as it does at any other level.
TEST(SendEventDebugDump, InvalidUtf8IsReplacedInTheDumpAndTheEventStillSent) {
  for (int level : {LOG_LEVEL_INFO, LOG_LEVEL_DEBUG}) {
    vhtest::LogCapture log(level);
    std::vector<const BasicEvent*> seen;
    // The issue holds two bytes that are not valid UTF-8, and the event must still reach the
    // delivery at both levels.
    auto event = std::make_unique<StandaloneCriticalEvent>(1, "\xff\xfe", "error");
    const BasicEvent* sent = event.get();
    const int status =
        sendEvent(std::move(event), [&] { return std::make_unique<FakeDelivery>(DeliveryResult::Delivered, &seen); });
    EXPECT_EQ(status, 0) << level;
    EXPECT_EQ(seen, std::vector<const BasicEvent*>{sent}) << level;
    if (level == LOG_LEVEL_DEBUG) {
      ASSERT_EQ(log.texts().size(), 1u);
      // In the dump, the two bytes appear as two replacement characters inside the "issue" member.
      EXPECT_NE(log.texts()[0].find("\"issue\":\"\xef\xbf\xbd\xef\xbf\xbd\""), std::string::npos) << log.texts()[0];
    } else {
      EXPECT_TRUE(log.texts().empty());
    }
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
