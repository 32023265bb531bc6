/*
 * Drives repeating and one-shot timers on the main queue's virtual clock. Each test schedules a
 * timer, moves time with advance(), then checks what the block recorded and whether the timer is
 * still valid or alive.
 */
#include "platform/dispatch/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace {

class RepeatingTimerTest : public ::testing::Test {
 protected:
  // The firing times expected below are absolute: 1.0, 2.0 and 3.0 hold only if the clock reads 0
  // when the timer is scheduled.
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().useVirtualClock(); }
};

TEST_F(RepeatingTimerTest, FiresAtAFixedRateUntilInvalidated) {
  std::vector<double> firings;
  auto timer = dispatch::RepeatingTimer::scheduled(1.0, true, [&](dispatch::RepeatingTimer&) {
    firings.push_back(dispatch::main().now());
  });
  // Stops midway between the firings due at 3 and 4, so the count does not hinge on a boundary.
  dispatch::main().advance(3.5);
  EXPECT_EQ(firings, (std::vector<double>{1.0, 2.0, 3.0}));
  timer->invalidate();
  dispatch::main().advance(3.0);
  EXPECT_EQ(firings.size(), 3u);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(RepeatingTimerTest, ANonRepeatingTimerFiresOnce) {
  int count = 0;
  auto timer = dispatch::RepeatingTimer::scheduled(0.5, false, [&](dispatch::RepeatingTimer&) { ++count; });
  dispatch::main().advance(5.0);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(RepeatingTimerTest, ABlockMayInvalidateItsOwnTimer) {
  int count = 0;
  std::weak_ptr<dispatch::RepeatingTimer> weak;
  {
    auto timer = dispatch::RepeatingTimer::scheduled(1.0, true, [&](dispatch::RepeatingTimer& self) {
      if (++count == 2) self.invalidate();
    });
    // The test's only strong reference ends with this scope, so the firings below also show that a
    // scheduled timer outlives its creator's handle.
    weak = timer;
  }
  dispatch::main().advance(10.0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(weak.expired()) << "an invalidated timer must not keep itself alive";
}

}  // namespace
