/*
 * Checks the order, timing and threading of the main queue. The fixture's tests use the shared
 * queue on a virtual clock, which advance() moves and runUntilIdle() leaves alone, and mostly
 * record what ran in log_. The real-clock tests each make a queue of their own, so running or
 * stopping it leaves the shared one untouched.
 */
#include "platform/dispatch/MainQueue.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { queue_.useVirtualClock(); }
  void TearDown() override { queue_.useVirtualClock(); }

  dispatch::MainQueue& queue_ = dispatch::main();
  std::vector<std::string> log_;
};

TEST_F(MainQueueTest, DelayedWorkRunsAtItsVirtualTimeInDueThenPostingOrder) {
  // Posted out of order on purpose: "a" is due first although posted second, while "b" and "c"
  // share a due time and keep their posting order.
  queue_.after(2.0, [&] { log_.push_back("b@" + std::to_string(int(queue_.now()))); });
  queue_.after(1.0, [&] { log_.push_back("a@" + std::to_string(int(queue_.now()))); });
  queue_.after(2.0, [&] { log_.push_back("c@" + std::to_string(int(queue_.now()))); });
  queue_.async([&] { log_.push_back("now"); });

  queue_.advance(0.999);
  EXPECT_EQ(log_, (std::vector<std::string>{"now"}));
  queue_.advance(5.0);
  EXPECT_EQ(log_, (std::vector<std::string>{"now", "a@1", "b@2", "c@2"}));
  EXPECT_DOUBLE_EQ(queue_.now(), 5.999);
}

TEST_F(MainQueueTest, WorkPostedWithADelayIsMeasuredFromWhenItsPosterRan) {
  queue_.after(1.0, [&] {
    queue_.after(1.0, [&] { log_.push_back("second@" + std::to_string(queue_.now())); });
  });
  // The outer item runs at 1.0, inside this step, so the inner one is due at 2.0. Counted from the
  // end of the step it would be due at 2.5, and the next advance would miss it.
  queue_.advance(1.5);
  EXPECT_TRUE(log_.empty());
  queue_.advance(0.5);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "second@" + std::to_string(2.0));
}

TEST_F(MainQueueTest, RunUntilIdleRunsReadyWorkButNeverMovesTime) {
  queue_.async([&] {
    log_.push_back("first");
    queue_.async([&] { log_.push_back("chained"); });
    queue_.after(0.1, [&] { log_.push_back("later"); });
  });
  // The count includes work posted while running: "first" and "chained" make two, and "later", due
  // at 0.1, stays pending.
  EXPECT_EQ(queue_.runUntilIdle(), 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "chained"}));
  EXPECT_EQ(queue_.now(), 0.0);
  EXPECT_EQ(queue_.pendingCount(), 1u);
}

TEST_F(MainQueueTest, CancelledItemsNeverRun) {
  auto item = queue_.after(1.0, [&] { log_.push_back("cancelled"); });
  queue_.after(1.0, [&] { log_.push_back("kept"); });
  item->cancel();
  queue_.advance(2.0);
  EXPECT_EQ(log_, (std::vector<std::string>{"kept"}));
}

TEST_F(MainQueueTest, NegativeAndNanDelaysRunAtOnce) {
  queue_.after(-3.0, [&] { log_.push_back("negative"); });
  queue_.after(std::nan(""), [&] { log_.push_back("nan"); });
  // Time does not move here, so both items must already be due at the current time.
  queue_.runUntilIdle();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(MainQueueTest, WorkFromOtherThreadsRunsOnTheLoopThread) {
  std::atomic<int> ran{0};
  std::thread::id loopThread;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 100; ++j) queue_.async([&] {
        loopThread = std::this_thread::get_id();
        ran.fetch_add(1);
      });
    });
  }
  // The posted work runs inside this call, on the test's thread, so loopThread needs no lock. The
  // posters are joined afterwards, since a thread still joinable when destroyed ends the program.
  EXPECT_TRUE(queue_.runUntil([&] { return ran.load() == 400; }, peerlimits::seconds(peerlimits::kState)));
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(loopThread, std::this_thread::get_id());
  EXPECT_TRUE(queue_.isCurrent());
}

TEST_F(MainQueueTest, RunUntilGivesUpAfterItsRealTimeout) {
  // The timeout is in real seconds, although the queue is on its virtual clock.
  EXPECT_FALSE(queue_.runUntil([] { return false; }, 0.05));
}

TEST(MainQueueRealClock, RunExecutesDelayedWorkAndStops) {
  dispatch::MainQueue queue;  // a private loop on the real clock
  std::vector<int> order;
  // Read before the item is set: its wait counts from then, however long this thread is held
  // between the two on a busy machine.
  const auto start = std::chrono::steady_clock::now();
  // Posted first but due later, so it runs second; its stop() is what lets run() return.
  queue.after(0.02, [&] {
    order.push_back(2);
    queue.stop();
  });
  queue.async([&] { order.push_back(1); });
  queue.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Never early; a millisecond spares the rounding of 0.02 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

TEST(MainQueueRealClock, DrainRunsWhatIsDueAndTellsTheNextDueTime) {
  dispatch::MainQueue queue;
  int ran = 0;
  queue.async([&] { ++ran; });
  queue.after(30.0, [&] { ++ran; });
  // The result is the wait until the next item: 30 s less the little time passed since posting.
  double next = queue.drain();
  EXPECT_EQ(ran, 1);
  EXPECT_GT(next, 29.0);
  EXPECT_LE(next, 30.0);
}

}  // namespace
