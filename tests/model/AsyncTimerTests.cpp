/*
 * Drives the timer on the main queue's virtual clock, so intervals pass without waiting and firing
 * times can be compared exactly. Handlers record now() in firings_, and a test moves time on with
 * advance(), which runs whatever falls due on the way.
 */
#include "app/model/AsyncTimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace {

class AsyncTimerTest : public ::testing::Test {
 protected:
  // The expected times are absolute, so each test relies on the clock standing at 0 when it
  // begins.
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().useVirtualClock(); }

  double now() const { return dispatch::main().now(); }
  std::vector<double> firings_;
};

TEST_F(AsyncTimerTest, FiresEveryIntervalAfterStart) {
  AsyncTimer timer;
  timer.start(15.0, [&] { firings_.push_back(now()); });
  // 46 s covers the firings at 15, 30 and 45; the next would come at 60.
  dispatch::main().advance(46.0);
  EXPECT_EQ(firings_, (std::vector<double>{15.0, 30.0, 45.0}));
  EXPECT_TRUE(timer.isRunning());
}

TEST_F(AsyncTimerTest, StartingAgainRestartsTheCount) {
  AsyncTimer timer;
  // A -1 in the record would betray the replaced handler; the second start at 10 s puts the first
  // firing at 25.
  timer.start(15.0, [&] { firings_.push_back(-1); });
  dispatch::main().advance(10.0);
  timer.start(15.0, [&] { firings_.push_back(now()); });
  dispatch::main().advance(14.9);
  EXPECT_TRUE(firings_.empty()) << "the first firing comes 15 s after the second start, not 5 s later";
  dispatch::main().advance(0.1);
  EXPECT_EQ(firings_, (std::vector<double>{25.0}));
}

TEST_F(AsyncTimerTest, AHandlerThatStopsRunsOnce) {
  AsyncTimer timer;
  timer.start(1.0, [&] {
    firings_.push_back(now());
    timer.stop();
  });
  dispatch::main().advance(10.0);
  EXPECT_EQ(firings_.size(), 1u);
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(dispatch::main().pendingCount(), 0u);
}

TEST_F(AsyncTimerTest, AHandlerThatRestartsIsArmedOnlyOnce) {
  AsyncTimer timer;
  timer.start(1.0, [&] {
    firings_.push_back(now());
    // The restart at 1 s gives 3 and 5. If the old series were armed again as well, extra firings
    // would appear.
    if (firings_.size() == 1) timer.start(2.0, [&] { firings_.push_back(now()); });
  });
  dispatch::main().advance(5.5);
  EXPECT_EQ(firings_, (std::vector<double>{1.0, 3.0, 5.0}));
}

TEST_F(AsyncTimerTest, StopOnAnIdleTimerDoesNothingAndWritingFalseEndsTheSeries) {
  AsyncTimer timer;
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  timer.start(1.0, [&] { firings_.push_back(now()); });
  dispatch::main().advance(1.0);
  timer.setRunning(false);
  dispatch::main().advance(5.0);
  EXPECT_EQ(firings_.size(), 1u);
}

TEST_F(AsyncTimerTest, ReleasingTheTimerStopsIt) {
  auto timer = std::make_unique<AsyncTimer>();
  timer->start(1.0, [&] { firings_.push_back(now()); });
  timer.reset();
  dispatch::main().advance(5.0);
  EXPECT_TRUE(firings_.empty());
}

TEST_F(AsyncTimerTest, AHandlerMayReleaseItsOwnTimer) {
  auto timer = std::make_unique<AsyncTimer>();
  timer->start(1.0, [&] {
    firings_.push_back(now());
    // The timer is destroyed while its own handler runs, so it must not touch its members once the
    // handler returns.
    timer.reset();
  });
  dispatch::main().advance(5.0);
  EXPECT_EQ(firings_.size(), 1u);
}

}  // namespace
