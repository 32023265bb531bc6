/*
 * Checks that a debouncer answers a burst of signals with one call, 0.5 s after the last signal
 * but at most 3 s after the first, and that destroying it drops a pending call. Time is the main
 * queue's virtual clock, which the tests move by hand.
 */
#include "platform/dispatch/Debouncer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace {

class DebouncerTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().useVirtualClock(); }
};

// Signals at the given times (settle 0.5 s, at most 3 s): the calls come at the expected times.
TEST_F(DebouncerTest, ABurstOfSignalsIsOneCall) {
  struct Case {
    const char* name;
    std::vector<double> signals;
    std::vector<double> calls;
  };
  // In the last case the signal at 2.8 would settle at 3.3, so the limit counted from 0.0 calls at
  // 3.0 instead; the signal at 3.2 then opens a new burst, answered at 3.7.
  const Case cases[] = {
      {"one signal", {0.0}, {0.5}},
      {"a burst within the settle time", {0.0, 0.1, 0.2, 0.4}, {0.9}},
      {"two bursts apart", {0.0, 0.1, 2.0}, {0.6, 2.5}},
      {"a signal that never stops is answered after the longest delay",
       {0.0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4, 2.8, 3.2},
       {3.0, 3.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().useVirtualClock();
    std::vector<double> calls;
    dispatch::Debouncer debouncer(0.5, 3.0, [&] { calls.push_back(dispatch::main().now()); });
    for (double at : c.signals) {
      // Signal times are absolute, so the clock moves by the difference.
      dispatch::main().advance(at - dispatch::main().now());
      debouncer.signal();
    }
    dispatch::main().advance(10.0);
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_NEAR(calls[i], c.calls[i], 1e-6) << "call " << i;
    EXPECT_FALSE(debouncer.isPending());
  }
}

TEST_F(DebouncerTest, DestroyingItCancelsThePendingCall) {
  int calls = 0;
  auto debouncer = std::make_unique<dispatch::Debouncer>(0.5, 3.0, [&] { ++calls; });
  debouncer->signal();
  EXPECT_TRUE(debouncer->isPending());
  debouncer.reset();
  dispatch::main().advance(5.0);
  EXPECT_EQ(calls, 0);
}

}  // namespace
