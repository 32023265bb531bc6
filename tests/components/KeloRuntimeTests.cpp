// Linked like the app: the app's static libraries and the framework's shared library. Both must
// reach the same main queue, notification centre and defaults store, or the framework's
// completions would wait on a queue nobody runs.
#include "components/KeloAccount/KeloClient.h"

#include <gtest/gtest.h>

#include "tests/components/FakeAccountService.h"

#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

class KeloRuntimeTest : public testsupport::AppTest {};

TEST_F(KeloRuntimeTest, TheFrameworkAndTheAppShareTheProcessWideServices) {
  KeloClient::configure("https://account.test", "id", "secret", "kelobma://oauthCallback");

  std::vector<std::string> seen;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      this, KeloClient::didSignOut, foundation::NotificationCenter::Delivery::mainQueue,
      [&](const foundation::Notification& n) { seen.push_back(n.name); });
  KeloClient::shared()->signOut();
  EXPECT_TRUE(seen.empty()) << "delivery waits for the app's main queue";

  // The framework posts its completion to the queue the app runs.
  int completions = 0;
  KeloClient::shared()->deleteAccount([&](std::optional<KeloError> error) {
    EXPECT_TRUE(error);
    ++completions;
  });
  dispatch::main().runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(seen, std::vector<std::string>{KeloClient::didSignOut});

  // What the framework stores, the app's store sees, and the other way round.
  foundation::UserDefaults::standard().set("account.test_UserProfile", kelotest::minimalProfile("1", "a", "Ann").toJsonText());
  KeloClient::configure("https://account.test", "id", "secret", "kelobma://oauthCallback");
  ASSERT_TRUE(KeloClient::shared()->userProfile());
  EXPECT_EQ(KeloClient::shared()->userProfile()->username, "Ann");
  KeloClient::shared()->signOut();
  EXPECT_FALSE(foundation::UserDefaults::standard().stringForKey("account.test_UserProfile"));

  // And the app's own code runs beside it in the same process.
  EXPECT_TRUE(SettingsManager::shared().currentSettings);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
