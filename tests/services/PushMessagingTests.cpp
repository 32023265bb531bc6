/*
 * Checks that a JSON payload is either refused with a reason or passed to the notification centre
 * as an opened notification. The result is returned at once, while the delegate hears of it when
 * the main queue runs, so the tests run the queue before they look at what arrived. The messaging
 * object and the centre are shared by the whole program, which is why the fixture resets them and
 * installs a recording delegate for each test.
 */
#include "platform/services/PushMessaging.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/services/UserNotificationCenter.h"

namespace {

using foundation::PropertyValue;
using services::PushMessaging;
using Result = PushMessaging::LocalPayloadResult;

// Keeps what the centre hands over as opened.
class RecordingDelegate : public services::UserNotificationCenterDelegate {
 public:
  void userNotificationCenterWillPresent(services::UserNotificationCenter&, const services::UserNotification&,
                                         std::function<void(unsigned)>) override {
    ++presented;
  }
  void userNotificationCenterDidReceive(services::UserNotificationCenter&,
                                        const services::UserNotification& notification,
                                        std::function<void()> completion) override {
    opened.push_back(notification);
    // Calling an empty std::function throws, so the completion is checked first.
    if (completion) completion();
  }
  std::vector<services::UserNotification> opened;
  // Expected to stay 0, because a local payload counts as already opened and is not offered for
  // showing.
  int presented = 0;
};

class PushMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    services::UserNotificationCenter::current().resetForTesting();
    services::UserNotificationCenter::current().setDelegate(delegate);
  }
  void TearDown() override {
    // Run what is still queued before the resets, so that a delivery left by this test cannot
    // reach the delegate of the next one.
    dispatch::main().runUntilIdle();
    services::UserNotificationCenter::current().resetForTesting();
    PushMessaging::shared().resetForTesting();
  }
  // The fixture keeps its own reference, so the recorder can still be read after a test has
  // cleared the centre's delegate.
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(PushMessagingTest, ALocalPayloadArrivesAsAnOpenedNotificationOnTheMainQueue) {
  const std::string json =
      R"({"aps":{"content-available":"1","alert":{"title":"T"}},"message":"{\"IntentType\":\"4\"}",)"
      R"("count":3,"ratio":0.5,"flag":true,"gone":null,"list":[1,"two"]})";
  ASSERT_EQ(PushMessaging::shared().openLocalPayload(json), Result::delivered);
  EXPECT_TRUE(delegate->opened.empty()) << "delivered later, on the main queue";
  dispatch::main().runUntilIdle();
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_EQ(delegate->presented, 0);
  const auto& info = delegate->opened.front().content.userInfo;
  // The value of "message" is JSON inside a string and must stay a string, just as "1" does not
  // become a number. The null under "gone" leaves no entry at all.
  const PropertyValue::Dictionary expected{
      {"aps",
       PropertyValue::Dictionary{{"content-available", "1"}, {"alert", PropertyValue::Dictionary{{"title", "T"}}}}},
      {"message", R"({"IntentType":"4"})"},
      {"count", 3},
      {"ratio", 0.5},
      {"flag", true},
      {"list", PropertyValue::Array{1, "two"}},
  };
  EXPECT_EQ(info, expected);
  // The payload names no identifier, yet the notification must have one.
  EXPECT_FALSE(delegate->opened.front().identifier.empty());
}

TEST_F(PushMessagingTest, HostilePayloadsAreRefusedBeforeAnythingIsDelivered) {
  const std::string deep = std::string(50, '[') + std::string(50, ']');
  std::string nested = R"({"a":{"b":{"c":{"d":{}}}}})";  // five levels
  // The run of x alone is as long as the limit; the 12 characters before it and the 2 after it
  // take the text 14 over.
  std::string big = R"({"message":")" + std::string(PushMessaging::kMaxLocalPayloadBytes, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string json;
    Result result;
  };
  // Text that does not parse as one complete value is notJson, while valid JSON with something
  // other than an object at the top is notObject.
  const Case cases[] = {
      {"over the size limit", big, Result::tooLarge},
      {"deep arrays", "{\"a\":" + deep + "}", Result::tooDeep},
      {"objects one level too deep", nested, Result::tooDeep},
      {"not JSON", "{\"message\": ", Result::notJson},
      {"trailing garbage", "{} {}", Result::notJson},
      {"an array", "[1,2]", Result::notObject},
      {"a string", "\"text\"", Result::notObject},
      {"empty", "", Result::notJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PushMessaging::shared().openLocalPayload(c.json), c.result);
  }
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(delegate->opened.empty());

  // Brackets inside strings are text, not nesting; the deepest allowed object passes.
  const std::string brackets = R"({"message":"[[[[[[{{{{{{\"]]]"})";
  // The quote in the middle is escaped, so the closing brackets after it still belong to the
  // string.
  EXPECT_EQ(PushMessaging::shared().openLocalPayload(brackets), Result::delivered);
  // The outer object, a, b and c make four levels, one fewer than the refused text above.
  EXPECT_EQ(PushMessaging::shared().openLocalPayload(R"({"a":{"b":{"c":{}}}})"), Result::delivered);
}

TEST_F(PushMessagingTest, WithoutADelegateNothingHappens) {
  services::UserNotificationCenter::current().setDelegate({});
  // The result tells that the payload was accepted, not that somebody heard it.
  EXPECT_EQ(PushMessaging::shared().openLocalPayload("{}"), Result::delivered);
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(delegate->opened.empty());
}

}  // namespace
