#include "platform/dispatch/SerialQueue.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition set by another thread.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = peerlimits::kState) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
  auto queue = dispatch::SerialQueue::make("renderer");
  std::vector<int> order;  // unguarded on purpose: the queue is the guard
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncFromManyThreadsIsMutuallyExclusive) {
  auto queue = dispatch::SerialQueue::make("ConcurrentDictionary");
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue->sync([&] { ++counter; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

TEST(SerialQueue, KnowsWhetherTheCallerRunsOnIt) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  auto other = dispatch::SerialQueue::make("HTTPServer");
  EXPECT_FALSE(queue->isCurrent());
  bool inside = false, otherInside = true;
  std::string label, nestedLabel;
  queue->sync([&] {
    inside = queue->isCurrent();
    otherInside = other->isCurrent();
    label = dispatch::SerialQueue::currentLabel();
    other->sync([&] { nestedLabel = dispatch::SerialQueue::currentLabel(); });
  });
  EXPECT_TRUE(inside);
  EXPECT_FALSE(otherInside);
  EXPECT_EQ(label, "HTTPConnection");
  EXPECT_EQ(nestedLabel, "HTTPServer");
  EXPECT_EQ(dispatch::SerialQueue::currentLabel(), "");
}

// A hand-over from a thread that is awake anyway runs there only while nothing else holds the
// queue; otherwise it waits its turn, and the caller never waits for the queue.
TEST(SerialQueue, AsyncOrInlineRunsAtOnceOnlyOnAnIdleQueue) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  const auto caller = std::this_thread::get_id();

  std::thread::id ranOn;
  bool current = false;
  queue->asyncOrInline([&] {
    ranOn = std::this_thread::get_id();
    current = queue->isCurrent();
  });
  EXPECT_EQ(ranOn, caller) << "an idle queue runs the block before the call returns";
  EXPECT_TRUE(current);

  Latch release;
  std::vector<int> order;  // the queue is the guard
  queue->async([&] {
    release.wait();
    order.push_back(0);
  });
  queue->asyncOrInline([&] { order.push_back(1); });
  queue->async([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "a busy queue took the block on the caller's thread";
  release.open();
  ASSERT_TRUE(queue->syncFor([] {}, 5.0));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // What others queue while a block runs on the caller goes to a worker, not to the caller. (A
  // fresh queue: the one above may still be held by its worker a moment after its last block ran,
  // and the block would then not run here.)
  auto fresh = dispatch::SerialQueue::make("HTTPConnection");
  std::thread::id blockOn, laterOn;
  std::thread other;
  fresh->asyncOrInline([&] {
    blockOn = std::this_thread::get_id();
    Latch queued;
    other = std::thread([&] {
      fresh->async([&] { laterOn = std::this_thread::get_id(); });
      queued.open();
    });
    EXPECT_TRUE(queued.wait());
  });
  ASSERT_EQ(blockOn, caller);
  other.join();
  ASSERT_TRUE(fresh->syncFor([] {}, 5.0));
  EXPECT_NE(laterOn, std::thread::id());
  EXPECT_NE(laterOn, caller);
}

// Polls (bounded) until `condition` holds; for states another thread reaches without telling.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = peerlimits::kState) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(SerialQueue, AsyncOrInlineWaitsForAnotherCallersShortBlockAndRunsOnTheCaller) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  Latch holding, release;
  std::thread holder([&] {
    queue->asyncOrInline([&] {
      holding.open();
      release.wait();
    });
  });
  ASSERT_TRUE(holding.wait());
  std::thread releaser([&] {
    EXPECT_TRUE(eventually([&] { return queue->waitingCallers() == 1; })) << "the caller did not wait";
    release.open();
  });

  std::thread::id ranOn;
  bool current = false;
  queue->asyncOrInline(
      [&] {
        ranOn = std::this_thread::get_id();
        current = queue->isCurrent();
      },
      5000ms);
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the block went to a worker instead of waiting its turn";
  EXPECT_TRUE(current);
  EXPECT_EQ(queue->waitingCallers(), 0u);
  releaser.join();
  holder.join();
}

TEST(SerialQueue, AsyncOrInlineStopsWaitingForABlockThatHoldsTheQueueLong) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  Latch release;
  std::vector<int> order;  // the queue is the guard
  queue->async([&] {
    release.wait();
    order.push_back(0);
  });
  const auto caller = std::this_thread::get_id();
  std::thread::id firstOn, secondOn;
  queue->asyncOrInline([&] {
    firstOn = std::this_thread::get_id();
    order.push_back(1);
  });
  EXPECT_TRUE(order.empty()) << "the block ran while another held the queue";

  // A caller that gave up marks the holder as slow: the next one queues without waiting its
  // (here long) bound.
  const auto before = std::chrono::steady_clock::now();
  queue->asyncOrInline(
      [&] {
        secondOn = std::this_thread::get_id();
        order.push_back(2);
      },
      5000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms) << "the second caller waited for the slow block too";
  release.open();
  ASSERT_TRUE(queue->syncFor([] {}, 5.0));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(firstOn, caller);
  EXPECT_NE(secondOn, caller);

  // Once the slow work is done callers wait again, and an idle queue runs the block at once.
  std::thread::id thirdOn;
  queue->asyncOrInline([&] { thirdOn = std::this_thread::get_id(); }, 5000ms);
  EXPECT_EQ(thirdOn, caller);
}

TEST(SerialQueue, AsyncOrInlineFromABlockOfTheSameQueueQueuesWithoutWaiting) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  std::vector<int> order;
  const auto before = std::chrono::steady_clock::now();
  queue->asyncOrInline([&] {
    queue->asyncOrInline([&] { order.push_back(2); }, 5000ms);
    order.push_back(1);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms) << "the nested call waited for its own queue";
  ASSERT_TRUE(queue->syncFor([] {}, 5.0));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, SyncForGivesUpWhileTheQueueIsBusyAndTheBlockRunsLater) {
  auto queue = dispatch::SerialQueue::make("HTTPConnection");
  Latch release, ranLater;
  queue->async([&] { release.wait(); });
  bool finished = queue->syncFor([&] { ranLater.open(); }, 0.05);
  EXPECT_FALSE(finished);
  release.open();
  EXPECT_TRUE(ranLater.wait());
  EXPECT_TRUE(queue->syncFor([] {}, 5.0));
}

TEST(SerialQueue, SyncOntoItselfIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto queue = dispatch::SerialQueue::make("renderer");
        queue->sync([&] { queue->sync([] {}); });
      },
      "from itself");
}

TEST(SerialQueue, DelayedBlocksRunUnlessCancelled) {
  auto queue = dispatch::SerialQueue::make("renderer");
  std::atomic<bool> cancelledRan{false};
  Latch ran;
  auto cancelled = queue->after(0.01, [&] { cancelledRan = true; });
  cancelled->cancel();
  queue->after(0.03, [&] { ran.open(); });
  EXPECT_TRUE(ran.wait());
  EXPECT_FALSE(cancelledRan);
}

TEST(SerialQueue, PendingWorkStillRunsAfterTheQueueIsReleased) {
  Latch ran;
  {
    auto queue = dispatch::SerialQueue::make("renderer");
    queue->async([] { std::this_thread::sleep_for(10ms); });
    queue->async([&] { ran.open(); });
  }
  EXPECT_TRUE(ran.wait());
}

TEST(GlobalQueue, RunsBlockingWorkConcurrently) {
  // Two blocks that each wait for the other can only finish when they run at the same time. The
  // blocks share the latches with the test by reference count: they may still be running when
  // the test has returned.
  struct State {
    Latch first, second, done;
    std::atomic<int> finished{0};
  };
  auto state = std::make_shared<State>();
  dispatch::global().async([state] {
    state->first.open();
    if (state->second.wait() && ++state->finished == 2) state->done.open();
  });
  dispatch::global().async([state] {
    state->second.open();
    if (state->first.wait() && ++state->finished == 2) state->done.open();
  });
  EXPECT_TRUE(state->done.wait());
}

// Blocks handed straight to idle workers and blocks queued while all are busy, from several threads
// at once, with pauses that let workers fall idle between them: each runs once.
TEST(GlobalQueue, EveryBlockRunsOnceWhileWorkersFallIdleAndWake) {
  constexpr int kGivers = 4;
  constexpr int kBlocks = 3000;
  auto ran = std::make_shared<std::vector<std::atomic<int>>>(kGivers * kBlocks);
  std::vector<std::thread> givers;
  for (int giver = 0; giver < kGivers; ++giver) {
    givers.emplace_back([ran, giver] {
      auto& queue = dispatch::global(giver % 2 ? dispatch::Priority::low : dispatch::Priority::normal);
      for (int i = 0; i < kBlocks; ++i) {
        queue.async([ran, index = giver * kBlocks + i] { ++(*ran)[static_cast<size_t>(index)]; });
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (auto& giver : givers) giver.join();
  ASSERT_TRUE(dispatch::global().waitUntilIdle(30));
  int wrong = 0;
  for (const auto& count : *ran) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(GlobalQueue, WaitUntilIdleWaitsForRunningAndQueuedWork) {
  auto release = std::make_shared<Latch>();
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto serial = dispatch::SerialQueue::make("idle");
  dispatch::global().async([release, finished] {
    release->wait();
    ++*finished;
  });
  serial->async([release, finished] {
    release->wait();
    ++*finished;
  });
  EXPECT_FALSE(dispatch::global().waitUntilIdle(0.05)) << "two blocks still wait";
  release->open();
  EXPECT_TRUE(dispatch::global().waitUntilIdle(10));
  EXPECT_EQ(finished->load(), 2) << "a serial queue's block counts too";
}

// The low-priority queue: its threads all held by blocks that wait for their own latch, blocks
// queued meanwhile run newest first as threads come free, never more at once than the bound, and
// waiting for idle counts them too.
TEST(GlobalQueue, LowPriorityRunsTheNewestFirstOnABoundedNumberOfThreads) {
  auto& low = dispatch::global(dispatch::Priority::low);
  const size_t threads = low.maxThreads();
  ASSERT_GE(threads, 1u);
  ASSERT_LE(threads, 8u);
  struct State {
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> workers;
    std::atomic<size_t> running{0};
    std::atomic<size_t> mostAtOnce{0};
    std::atomic<size_t> holding{0};
    Latch allHeld;
    Latch queuedDone;
    void enter() {
      size_t now = ++running;
      for (size_t seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
      }
      std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    }
  };
  auto state = std::make_shared<State>();
  std::vector<std::shared_ptr<Latch>> holds;
  for (size_t i = 0; i < threads; ++i) {
    holds.push_back(std::make_shared<Latch>());
    low.async([state, hold = holds.back(), threads] {
      state->enter();
      if (++state->holding == threads) state->allHeld.open();
      hold->wait();
      --state->running;
    });
  }
  ASSERT_TRUE(state->allHeld.wait()) << "each holding block has a thread of its own";
  constexpr int kQueued = 6;
  for (int i = 0; i < kQueued; ++i) {
    low.async([state, i] {
      state->enter();
      {
        std::lock_guard lock(state->mutex);
        state->order.push_back(i);
        if (state->order.size() == kQueued) state->queuedDone.open();
      }
      --state->running;
    });
  }
  EXPECT_FALSE(low.waitUntilIdle(0.05)) << "blocks are still held";
  holds[0]->open();  // one thread comes free: it runs the queued blocks one after the other
  EXPECT_TRUE(state->queuedDone.wait());
  for (auto& hold : holds) hold->open();
  EXPECT_TRUE(dispatch::global().waitUntilIdle(10)) << "the normal queue's wait counts low blocks too";
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->order, (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(state->mostAtOnce.load(), threads);
  EXPECT_LE(state->workers.size(), threads);
}

TEST(GlobalQueue, LowPriorityDelayedBlocksRunOnItsThreads) {
  auto& low = dispatch::global(dispatch::Priority::low);
  auto ran = std::make_shared<Latch>();
  auto nice = std::make_shared<std::atomic<int>>(0);
  auto policy = std::make_shared<std::atomic<int>>(-1);
  low.after(0.01, [ran, nice, policy] {
    errno = 0;
    *nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    *policy = ::sched_getscheduler(0);
    ran->open();
  });
  ASSERT_TRUE(ran->wait());
  EXPECT_GT(nice->load(), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))) << "below the caller's priority";
  EXPECT_EQ(policy->load(), SCHED_BATCH) << "woken, it must not take the processor from the thread that woke it";
}

// However the process was started, and whichever thread starts a worker (the asking thread, or a
// worker whose block asks for more), every low worker sits the same step below the main thread.
// In a process of its own, so that no worker was started before the priority changed.
TEST(GlobalQueueDeathTest, LowPriorityWorkersSitOneStepBelowTheMainThread) {
  errno = 0;
  const int started = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_EQ(errno, 0);
  if (started > 6) GTEST_SKIP() << "started at nice " << started;
  if (dispatch::global(dispatch::Priority::low).maxThreads() < 2) GTEST_SKIP() << "one low worker here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Started at a lower priority than it was, as `nice` starts a program.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), started + 8);
        const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
        auto& low = dispatch::global(dispatch::Priority::low);
        std::atomic<int> outer{0};
        std::atomic<int> inner{0};
        Latch innerRan;
        low.async([&] {
          outer = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
          // This worker stays busy until the next block has run: that one needs a worker of its
          // own, started from here.
          low.async([&] {
            inner = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            innerRan.open();
          });
          innerRan.wait();
        });
        const bool ran = innerRan.wait() && dispatch::global().waitUntilIdle(10);
        std::fprintf(stderr, "main %d, worker %d, worker's worker %d\n", mainNice, outer.load(), inner.load());
        std::_Exit(ran && outer > mainNice && inner == outer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
