#include "platform/dispatch/WorkerThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Shutdown.h"
#include "tests/support/QuitCheck.h"
#include "tests/support/ThreadCount.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::threadCount;
using testsupport::threadCountBackTo;

using testsupport::Journal;

using testsupport::failQuitCheck;

// A flag a worker's stop sets and its body waits for (bounded: a test never hangs on it).
struct StopFlag {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;

  void raise() {
    std::lock_guard lock(mutex);
    set = true;
    cv.notify_all();
  }
  bool waitFor(Clock::duration limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [this] { return set; });
  }
};

// In the process of its own.
void quitStopsAndJoinsWorkers() {
  static Journal journal;
  const std::size_t before = threadCount();
  dispatch::addShutdownHook(dispatch::ShutdownStage::network, "network", [](dispatch::Deadline) {
    journal.add("network");
    return true;
  });
  std::atomic<int> running{0};
  // Waits for its stop, then hands a block to a background queue, which must still run it.
  auto flag = std::make_shared<StopFlag>();
  const bool waiterStarted = dispatch::startWorkerThread(
      "waiter",
      [flag, &running] {
        ++running;
        if (!flag->waitFor(10s)) {
          journal.add("waiter never stopped");
          return;
        }
        journal.add("waiter stopped");
        dispatch::global().async([] { journal.add("handed block"); });
      },
      [flag] { flag->raise(); });
  // Has no stop: ends by itself once the quit has begun (the gate is its first step).
  const bool plainStarted = dispatch::startWorkerThread("plain", [&running] {
    ++running;
    const auto limit = Clock::now() + 10s;
    while (dispatch::runUnlessExiting([] {}) && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    journal.add("plain ended");
  });
  if (!waiterStarted || !plainStarted) failQuitCheck(2, "a worker did not start");
  while (running.load() < 2) std::this_thread::yield();

  if (const auto late = dispatch::shutdown(10); !late.empty()) failQuitCheck(3, late.front() + " was late");
  // The workers end in either order, and the block handed over runs as soon as it is given; all of
  // it before the network stops.
  auto steps = journal.steps();
  const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
  const bool inOrder = steps.size() == 4 && steps.back() == "network" && at("plain ended") < 3 &&
                       at("waiter stopped") < at("handed block") && at("handed block") < 3;
  if (!inOrder) failQuitCheck(4, "order: " + journal.text());
  if (!threadCountBackTo(before)) {
    failQuitCheck(5, std::to_string(threadCount()) + " threads, " + std::to_string(before) + " before");
  }
  // Once the quit has begun, nothing starts.
  std::atomic<bool> ran{false};
  if (dispatch::startWorkerThread("too late", [&ran] { ran = true; }))
    failQuitCheck(6, "a worker started after the quit");
  if (ran.load()) failQuitCheck(7, "a refused worker ran");
  std::exit(0);
}

TEST(WorkerThreadDeathTest, TheQuitStopsWorkersBeforeTheQueuesAndJoinsThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitStopsAndJoinsWorkers(), ::testing::ExitedWithCode(0), "");
}

void quitPastAStubbornWorker() {
  static std::atomic<bool> release{false};
  static std::atomic<bool> networkStopped{false};
  dispatch::addShutdownHook(dispatch::ShutdownStage::network, "network", [](dispatch::Deadline) {
    networkStopped = true;
    return true;
  });
  std::atomic<bool> running{false};
  std::atomic<bool> asked{false};
  // Waits for a peer that never answers, whatever the quit asks, until the test lets it go.
  dispatch::startWorkerThread(
      "stubborn",
      [&running] {
        running = true;
        const auto limit = Clock::now() + 10s;
        while (!release.load() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
      },
      [&asked] { asked = true; });
  while (!running.load()) std::this_thread::yield();

  const auto late = dispatch::shutdown(0.2);
  release = true;
  if (late != std::vector<std::string>{"stubborn"}) {
    std::string names;
    for (const auto& name : late) names += name + "; ";
    failQuitCheck(2, "late: " + names);
  }
  if (!asked.load()) failQuitCheck(3, "the worker was not asked to stop");
  if (!networkStopped.load()) failQuitCheck(4, "the later steps did not run");
  std::exit(0);
}

TEST(WorkerThreadDeathTest, AWorkerPastTheDeadlineIsNamedAndTheLaterStepsStillRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitPastAStubbornWorker(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
