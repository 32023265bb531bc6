/*
 * Drives the shared NotifyManager through its three jobs: choosing push topics, parsing a
 * notification payload and acting on an opened one. Each test sets process-wide state first
 * (locale, settings, service configuration), calls the manager, then reads the effect from the
 * messaging service's topics, the log file or the URLs the opener recorded. Delayed work sits on
 * the main queue, which moves only when a test advances it, so timing is exact. Because all these
 * objects are shared, the fixture puts them back around each test.
 */
#include "app/help/NotifyManager.h"

#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/PushMessaging.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Payload = NotifyManager::Payload;

class NotifyManagerTest : public testsupport::AppTest {
 protected:
  // Recording starts before a test body runs, so a link the manager opens lands in a list the test
  // can read.
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    SettingsManager::resetShared();
    services::PushMessaging::shared().resetForTesting();
    foundation::UrlOpener::shared().startRecordingForTesting({});
  }
  // The configuration and locale overrides are set inside single tests but cleared here, so a test
  // that stops early at an ASSERT still leaves none behind for the next.
  void TearDown() override {
    foundation::UrlOpener::shared().stopRecordingForTesting();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    foundation::Locale::reset();
    advancedLogger.shutdown();
    SettingsManager::resetShared();
    AppTest::TearDown();
  }
  static std::string log() { return testsupport::readFile(advancedLogger.logFilePath()); }
};

TEST_F(NotifyManagerTest, StartsWithItsReconnectionLimit) {
  EXPECT_EQ(NotifyManager::shared().MAX_RECONNECT_FCM, 3);
}

// One language topic at a time, the test channel by the stored flag; earlier topics of other
// languages go.
TEST_F(NotifyManagerTest, SubscribesTheChannelsAndOneLanguage) {
  struct Case {
    std::string language;
    bool testChannel;
    std::string topic;
  };
  // Only the language part of the tag counts: zh-Hans gives ZH and en-GB gives EN. A language
  // without its own topic, such as pt-BR, falls back to EN, and so does having no language.
  const std::vector<Case> cases = {
      {"de-DE", false, "/topics/DE"}, {"fr", true, "/topics/FR"},    {"zh-Hans", false, "/topics/ZH"},
      {"en-GB", false, "/topics/EN"}, {"pt-BR", true, "/topics/EN"}, {"", false, "/topics/EN"},
  };
  auto& messaging = services::PushMessaging::shared();
  // Starting with every language topic and the test channel subscribed makes the first case prove
  // removal: de-DE without the flag must drop FR, ZH, EN and test. Later cases start from what the
  // previous one left, so zh-Hans must also drop the test channel that fr added.
  for (const char* stale : {"/topics/DE", "/topics/FR", "/topics/ZH", "/topics/EN", "/topics/test"}) {
    messaging.subscribe(stale);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // An empty string stands for an empty list of preferred languages, not for a list holding one
    // empty tag.
    foundation::Locale::setOverride(c.language.empty() ? std::vector<std::string>{} : std::vector{c.language},
                                    std::nullopt);
    SettingsManager::shared().hasTestRegistered = c.testChannel;
    NotifyManager::shared().subscribeTopics();
    std::set<std::string> expected = {"/topics/global", "/topics/ios", "/topics/vudero", c.topic};
    if (c.testChannel) expected.insert("/topics/test");
    // Comparing whole sets catches a leftover topic as well as a missing one.
    EXPECT_EQ(messaging.topics(), expected);
  }
}

TEST_F(NotifyManagerTest, ReadsTheNotificationContent) {
  // The two parts are nested differently: aps is a dictionary, while message is a string that
  // holds JSON and has to be parsed a second time.
  const Payload payload = {
      {"aps", Payload{{"content-available", "1"}}},
      {"message", R"({"IntentType":"4","Message":"Hello","Title":"News","IntentData":"https://kelo.example/n"})"},
  };
  const auto content = NotifyManager::shared().analyzeNotification(payload);
  EXPECT_EQ(content.intentType, "4");
  EXPECT_EQ(content.message, "Hello");
  EXPECT_EQ(content.title, "News");
  EXPECT_EQ(content.intentData, "https://kelo.example/n");
  EXPECT_EQ(content.contentAvailable, "1");
  EXPECT_THAT(log(), HasSubstr("ReceiveRemoteNotification ----- message: Hello,  title: News, intentParameter: "
                               "https://kelo.example/n,  intentType: 4,  contentAvailable:1"));

  // Values of the wrong type are dropped, not converted: a numeric IntentType 4 or
  // content-available 1 reads as empty, although the texts "4" and "1" are accepted above.
  const std::vector<std::pair<std::string, Payload>> empty = {
      {"binary data", Payload{{"blob", foundation::Data{1, 2}}}},
      {"message not JSON", Payload{{"message", "{not json"}}},
      {"members not text", Payload{{"message", R"({"IntentType":4,"IntentData":["x"]})"}}},
      {"content-available a number", Payload{{"aps", Payload{{"content-available", 1}}}}},
  };
  for (const auto& [name, bad] : empty) {
    SCOPED_TRACE(name);
    const auto read = NotifyManager::shared().analyzeNotification(bad);
    // The joined text is empty only if all five members are, so one check covers them.
    EXPECT_EQ(read.intentType + read.intentData + read.message + read.title + read.contentAvailable, "");
  }
}

// Links and store pages open in the desktop's browser one second later; links from the network
// open only when they are web addresses.
TEST_F(NotifyManagerTest, ActsOnAnOpenedNotificationOneSecondLater) {
  // The values are pasted into the JSON unescaped, so a case must not contain quotes or
  // backslashes.
  auto payload = [](const std::string& type, const std::string& data) {
    return Payload{{"message", R"({"IntentType":")" + type + R"(","IntentData":")" + data + R"("})"}};
  };
  struct Case {
    std::string type;
    std::string data;
    std::string opened;  // empty: nothing opens
  };
  const std::vector<Case> cases = {
      {"1", "https://kelo.example/a", "https://kelo.example/a"},
      {"3", "http://kelo.example/b?x=1", "http://kelo.example/b?x=1"},
      {"1", "HTTPS://kelo.example/e", "HTTPS://kelo.example/e"},
      {"1", "https:kelo.example/f", ""},
      {"2", "1234567", "https://apps.kelo.example/app/apple-store/id1234567?mt=8"},
      {"1", "ftp://kelo.example/c", ""},
      {"3", "file:///etc/passwd", ""},
      {"1", "kelotipsly://open", ""},
      {"1", "http://bad host/", ""},
      {"1", "http:///no-host", ""},
      {"3", "https://:8080/", ""},
      {"2", "12 34", ""},
      {"5", "https://kelo.example/d", ""},
      {"1", "", ""},
  };
  auto& opener = foundation::UrlOpener::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.data);
    // The recorder keeps the URLs of earlier cases, so each case is judged by growth from this
    // count.
    const size_t before = opener.recordedUrlsForTesting().size();
    NotifyManager::shared().handleNotificationAction(payload(c.type, c.data));
    // The two steps bracket the delay: at 0.9 seconds nothing may have opened, at 1.1 seconds the
    // link must have.
    dispatch::main().advance(0.9);
    EXPECT_EQ(opener.recordedUrlsForTesting().size(), before);
    dispatch::main().advance(0.2);
    const auto urls = opener.recordedUrlsForTesting();
    if (c.opened.empty()) {
      EXPECT_EQ(urls.size(), before);
    } else {
      ASSERT_EQ(urls.size(), before + 1);
      EXPECT_EQ(urls.back(), c.opened);
    }
  }
  EXPECT_THAT(log(), HasSubstr("push link refused: ftp://kelo.example/c"));

  // The store's web host comes from the service configuration.
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{NotifyManager::storeWebBaseUrlKey, "https://store.test/"}});
  // Called directly, the store page opens without the one-second wait, so the queue is not
  // advanced. The configured base ends in a slash and the result still has a single one before
  // app.
  NotifyManager::shared().openAppStorePage("42");
  EXPECT_EQ(opener.recordedUrlsForTesting().back(), "https://store.test/app/apple-store/id42?mt=8");
}

}  // namespace
