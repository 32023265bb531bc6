#include "platform/dispatch/Shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "tests/support/QuitCheck.h"
#include "tests/support/ThreadCount.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::Journal;

using testsupport::failQuitCheck;

using testsupport::threadCount;
using testsupport::threadCountBackTo;

// In the process of its own.
void quitInOrder() {
  static Journal journal;
  const std::size_t before = threadCount();
  // Added in the reverse of their stages' order: the stage decides, not the order of adding.
  dispatch::addShutdownHook(dispatch::ShutdownStage::stores, "store", [](dispatch::Deadline) {
    journal.add("store");
    return true;
  });
  dispatch::addShutdownHook(dispatch::ShutdownStage::network, "network", [](dispatch::Deadline) {
    journal.add("network");
    // A layer whose first thread starts only now is stopped at once: its stage has begun.
    dispatch::addShutdownHook(dispatch::ShutdownStage::network, "late network", [](dispatch::Deadline) {
      journal.add("late network");
      return true;
    });
    return true;
  });
  dispatch::addShutdownHook(dispatch::ShutdownStage::stores, "second store", [](dispatch::Deadline) {
    journal.add("second store");
    return true;
  });
  std::atomic<bool> running{false};
  dispatch::global().async([&] {
    running = true;
    // At work until the quit has closed the gate: the quit waits for it.
    const auto limit = Clock::now() + 5s;
    bool open = true;
    while (open && Clock::now() < limit) {
      open = dispatch::runUnlessExiting([] {});
      if (open) std::this_thread::sleep_for(1ms);
    }
    journal.add(open ? "block, gate open" : "block");
  });
  auto serial = dispatch::SerialQueue::make("serial");
  serial->async([] { journal.add("serial block"); });
  // Not due before the process ends: dropped with the delay thread.
  dispatch::global().after(3600, [] { journal.add("delayed"); });
  while (!running.load()) std::this_thread::yield();
  if (threadCount() <= before) failQuitCheck(2, "no background thread ran");

  if (const auto late = dispatch::shutdown(10); !late.empty()) failQuitCheck(3, late.front() + " was late");
  // The two blocks ran on two workers, in either order.
  auto steps = journal.steps();
  if (steps.size() >= 2 && steps[0] > steps[1]) std::swap(steps[0], steps[1]);
  const std::vector<std::string> expected{"block", "serial block", "network", "late network", "store", "second store"};
  if (steps != expected) failQuitCheck(4, "order: " + journal.text());
  if (!threadCountBackTo(before)) {
    failQuitCheck(5, std::to_string(threadCount()) + " threads, " + std::to_string(before) + " before");
  }
  if (dispatch::runUnlessExiting([] {})) failQuitCheck(6, "the gate is open after the quit");

  // Once only; a store made after its stage is written at once.
  if (!dispatch::shutdown(10).empty()) failQuitCheck(7, "a second quit reported");
  dispatch::addShutdownHook(dispatch::ShutdownStage::stores, "late store", [](dispatch::Deadline) {
    journal.add("late store");
    return true;
  });
  if (journal.steps().size() != expected.size() + 1 || journal.steps().back() != "late store") {
    failQuitCheck(8, "after: " + journal.text());
  }
  std::exit(0);
}

TEST(ShutdownDeathTest, EndsTheBackgroundWorkThenTheNetworkThenTheStoresOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitInOrder(), ::testing::ExitedWithCode(0), "");
}

void quitPastTheDeadline() {
  static Journal journal;
  static std::atomic<bool> release{false};
  static Clock::time_point handedDeadline;
  dispatch::addShutdownHook(dispatch::ShutdownStage::network, "stuck network", [](dispatch::Deadline deadline) {
    handedDeadline = deadline;
    journal.add("network");
    return false;
  });
  dispatch::addShutdownHook(dispatch::ShutdownStage::stores, "store", [](dispatch::Deadline) {
    journal.add("store");
    return true;
  });
  std::atomic<bool> running{false};
  dispatch::global().async([&] {
    running = true;
    // A block that waits for a peer that never answers, until the test lets it go.
    while (!release.load()) std::this_thread::sleep_for(5ms);
  });
  while (!running.load()) std::this_thread::yield();

  const auto start = Clock::now();
  const auto late = dispatch::shutdown(0.2);
  const auto took = Clock::now() - start;
  release = true;
  if (late != std::vector<std::string>{"background work", "stuck network"}) {
    std::string names;
    for (const auto& name : late) names += name + "; ";
    failQuitCheck(2, "late: " + names);
  }
  if (took < 200ms || took > 2s) failQuitCheck(3, "took " + std::to_string(took / 1ms) + " ms");
  if (handedDeadline < start + 200ms || handedDeadline > start + 300ms) {
    failQuitCheck(4, "the hook's deadline is not the quit's");
  }
  if (journal.text() != "network store ") failQuitCheck(5, "steps: " + journal.text());
  std::exit(0);
}

TEST(ShutdownDeathTest, WorkThatOutlastsTheDeadlineIsNamedAndTheLaterStepsStillRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitPastTheDeadline(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
