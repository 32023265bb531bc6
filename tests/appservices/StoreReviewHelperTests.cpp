/*
 * Checks how playback time is summed from the "RendererPlaying" and "RendererStoppped"
 * notifications, kept in UserDefaults, and flagged when the total reaches a new whole hour. The
 * helper is created through shared() before anything is posted, then the main queue's clock is
 * moved with advance() in place of real waiting. The helper is shared by the process, so the
 * fixture resets it around each test.
 */
#include "app/services/StoreReviewHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

class StoreReviewHelperTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    StoreReviewHelper::resetSharedForTesting();
  }
  void TearDown() override {
    StoreReviewHelper::resetSharedForTesting();
    AppTest::TearDown();
  }

  static void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }
  // -1 stands for a missing total, which a sum of periods cannot produce.
  static double storedTotal() {
    return foundation::UserDefaults::standard().doubleForKey(StoreReviewHelper::totalDurationKey).value_or(-1);
  }
};

// The flag depends on the whole hours before and after: 3500 + 200 = 3700 passes 3600 and sets it,
// while 3700 + 3000 = 6700 stays below 7200 and does not. A missing total counts as 0, and exactly
// 3600 is already a new hour.
TEST_F(StoreReviewHelperTest, AStoppedPeriodAddsToTheTotalAndFlagsANewWholeHour) {
  struct Case {
    const char* name;
    std::optional<double> stored;
    double period;
    double total;
    bool newHour;
  };
  const Case cases[] = {
      {"into hour one", 3500, 200, 3700, true},
      {"within hour one", 3700, 3000, 6700, false},
      {"first use, exactly an hour", std::nullopt, 3600, 3600, true},
      {"a short first period", std::nullopt, 90, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new helper per row keeps the flag set by the first row out of the second.
    StoreReviewHelper::resetSharedForTesting();
    auto& defaults = foundation::UserDefaults::standard();
    defaults.remove(StoreReviewHelper::totalDurationKey);
    if (c.stored) defaults.set(StoreReviewHelper::totalDurationKey, *c.stored);
    auto& helper = StoreReviewHelper::shared();

    post("RendererPlaying");
    dispatch::main().advance(c.period);
    post("RendererStoppped");
    EXPECT_DOUBLE_EQ(storedTotal(), c.total);
    EXPECT_EQ(helper.streamingDurationReachesNewHour, c.newHour);
    EXPECT_FALSE(helper.steamingStartedDate.has_value());
  }
}

TEST_F(StoreReviewHelperTest, OnePeriodAtATimeFromTheEarliestStart) {
  auto& helper = StoreReviewHelper::shared();
  post("RendererStoppped");  // nothing was playing: nothing changes
  EXPECT_DOUBLE_EQ(storedTotal(), -1);

  // 60 + 40 gives 100; counting from the second start would give 40, and the 30 after the first
  // stop are not added.
  post("RendererPlaying");
  dispatch::main().advance(60);
  post("RendererPlaying");  // a second renderer: the period still counts from the first
  dispatch::main().advance(40);
  post("RendererStoppped");
  EXPECT_DOUBLE_EQ(storedTotal(), 100);
  dispatch::main().advance(30);
  post("RendererStoppped");  // the second renderer's stop ends nothing
  EXPECT_DOUBLE_EQ(storedTotal(), 100);
  post("SomethingElse");
  EXPECT_FALSE(helper.streamingDurationReachesNewHour);
}

TEST_F(StoreReviewHelperTest, TheLastPromptedVersionIsKeptAcrossLaunchesAndNoneChangesNothing) {
  auto& helper = StoreReviewHelper::shared();
  helper.setLastVersionPromptedForReview("2.3.0");
  // Passing no version leaves "2.3.0" in place and does not erase it.
  helper.setLastVersionPromptedForReview(std::nullopt);
  foundation::UserDefaults::resetStandard();  // a relaunch reads the file again
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey(StoreReviewHelper::lastVersionKey), "2.3.0");
  EXPECT_FALSE(StoreReviewHelper::currentAppVersion().empty());
}

}  // namespace
