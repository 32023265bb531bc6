/*
 * Checks the app's life cycle as the shared Application object reports it: which notifications a
 * state change posts and in what order, how background tasks are counted and ended, and when their
 * expiry handlers run. The fixture observes five life cycle notifications and appends their names
 * to posted_, which a test clears just before the step it examines. One Application serves the
 * whole process, so it is reset before and after each test. Expiry handlers wait on the main
 * queue, which the test has to run itself.
 */
#include "platform/foundation/Application.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::Application;
using foundation::ApplicationState;
using foundation::NotificationCenter;

class ApplicationTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app().resetForTesting();
    for (const char* name :
         {foundation::kApplicationDidBecomeActiveNotification, foundation::kApplicationWillResignActiveNotification,
          foundation::kApplicationDidEnterBackgroundNotification,
          foundation::kApplicationWillEnterForegroundNotification, foundation::kApplicationWillTerminateNotification}) {
      // Delivery on the posting thread lets a test compare posted_ right after setState() returns,
      // without running the main queue. The fixture's address is the observer key for all five
      // names, so a single removeObserver() drops them together.
      NotificationCenter::defaultCenter().addObserver(
          this, name, NotificationCenter::Delivery::postingThread,
          [this](const foundation::Notification& n) { posted_.push_back(n.name); });
    }
  }
  void TearDown() override {
    // The callbacks capture this and are held by a process-wide center, so they have to go before
    // the fixture is destroyed.
    NotificationCenter::defaultCenter().removeObserver(this);
    app().resetForTesting();
    AppTest::TearDown();
  }

  static Application& app() { return Application::shared(); }

  std::vector<std::string> posted_;
};

TEST_F(ApplicationTest, StateChangesPostThePlatformSequence) {
  struct Case {
    const char* name;
    ApplicationState from;
    ApplicationState to;
    std::vector<std::string> posted;
  };
  // Active to background includes the resign step, so two names are expected in that order; from
  // inactive only the background one remains. The way back is just as stepwise, and setting the
  // current state again posts nothing.
  const std::vector<Case> cases = {
      {"launch", ApplicationState::inactive, ApplicationState::active, {"UIApplicationDidBecomeActiveNotification"}},
      {"resign", ApplicationState::active, ApplicationState::inactive, {"UIApplicationWillResignActiveNotification"}},
      {"active to background",
       ApplicationState::active,
       ApplicationState::background,
       {"UIApplicationWillResignActiveNotification", "UIApplicationDidEnterBackgroundNotification"}},
      {"inactive to background",
       ApplicationState::inactive,
       ApplicationState::background,
       {"UIApplicationDidEnterBackgroundNotification"}},
      {"background to active",
       ApplicationState::background,
       ApplicationState::active,
       {"UIApplicationWillEnterForegroundNotification", "UIApplicationDidBecomeActiveNotification"}},
      {"background to inactive",
       ApplicationState::background,
       ApplicationState::inactive,
       {"UIApplicationWillEnterForegroundNotification"}},
      {"same state", ApplicationState::active, ApplicationState::active, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().resetForTesting();
    // A reset leaves the state inactive, so only the other starting states need a step of their
    // own. The clear that follows drops what this step posted, leaving just the change under test.
    if (c.from != ApplicationState::inactive) app().setState(c.from);
    posted_.clear();
    app().setState(c.to);
    EXPECT_EQ(posted_, c.posted);
    EXPECT_EQ(app().state(), c.to);
  }
}

TEST_F(ApplicationTest, StartsInactiveAndTerminatePostsWillTerminate) {
  EXPECT_EQ(app().state(), ApplicationState::inactive);
  app().setState(ApplicationState::active);
  posted_.clear();
  app().terminate();
  EXPECT_EQ(posted_, std::vector<std::string>{"UIApplicationWillTerminateNotification"});
}

TEST_F(ApplicationTest, BackgroundTasksHaveDistinctValidIdsAndEndOnce) {
  auto first = app().beginBackgroundTask({});
  auto second = app().beginBackgroundTask({});
  EXPECT_NE(first, Application::invalidBackgroundTask);
  EXPECT_NE(second, Application::invalidBackgroundTask);
  EXPECT_NE(first, second);
  EXPECT_EQ(app().runningBackgroundTaskCount(), 2u);

  // Two tasks are running. The first end takes the count to 1; the repeated end and the invalid id
  // must change nothing, so it stays 1.
  app().endBackgroundTask(first);
  app().endBackgroundTask(first);
  app().endBackgroundTask(Application::invalidBackgroundTask);
  EXPECT_EQ(app().runningBackgroundTaskCount(), 1u);

  // Ids are not reused after a reset, so a stale id can never end someone else's task.
  app().resetForTesting();
  auto third = app().beginBackgroundTask({});
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

TEST_F(ApplicationTest, RemainingTimeIsUnlimitedUnlessATestSetsIt) {
  // Without an override the answer is the largest double. Passing nullopt below takes the 10.0
  // away again.
  EXPECT_EQ(app().backgroundTimeRemaining(), std::numeric_limits<double>::max());
  app().setBackgroundTimeRemainingForTesting(10.0);
  EXPECT_EQ(app().backgroundTimeRemaining(), 10.0);
  app().setBackgroundTimeRemainingForTesting(std::nullopt);
  EXPECT_GT(app().backgroundTimeRemaining(), 1e9);
}

TEST_F(ApplicationTest, ExpiryRunsEveryRunningHandlerOnTheMainQueue) {
  std::vector<std::string> expired;
  // The handler captures a by reference because the id is assigned only once beginBackgroundTask()
  // has returned. It is read later, when the main queue runs the handler, and by then it is set.
  Application::BackgroundTaskId a = app().beginBackgroundTask([&] {
    expired.push_back("a");
    app().endBackgroundTask(a);
  });
  auto ended = app().beginBackgroundTask([&] { expired.push_back("ended"); });
  app().beginBackgroundTask([&] { expired.push_back("c"); });
  app().endBackgroundTask(ended);

  app().expireBackgroundTasksForTesting();
  EXPECT_TRUE(expired.empty()) << "handlers must not run inside the call";
  // Of the three tasks begun, one was ended beforehand and its handler must stay silent; a ends
  // itself in its handler and c does not, which leaves 1 running.
  dispatch::main().runUntilIdle();
  EXPECT_EQ(expired, (std::vector<std::string>{"a", "c"}));
  // A handler that does not end its task leaves it running.
  EXPECT_EQ(app().runningBackgroundTaskCount(), 1u);
}

}  // namespace
