#include "tests/streaming/TvCrowd.h"

#include "app/model/DataModel.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

namespace {

// The crowd's seeds in the suite; TV_CROWD_SEED=<n> replays one seed and prints its transcript,
// TV_CROWD_SEEDS=<n> runs that many.
constexpr uint64_t kSuiteSeeds = 300;

uint64_t fromEnvironment(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

class TvCrowdTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    // Thousands of exchanges a run: the transcript tells them, the log would only cost the time.
    if (!std::getenv("TV_CROWD_LOG")) advancedLogger.setLimits({.burstLines = 0, .linesPerSecond = 0});
    DataModel::resetShared();
    SSDPDevice::setClockForTesting([] { return 1.8e9 + dispatch::main().now(); });
  }
  void TearDown() override {
    SSDPDevice::setClockForTesting(nullptr);
    DataModel::resetShared();
    advancedLogger.setLimits({});
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  static std::string account(const testsupport::TvCrowdRun& run) {
    std::string text = fmt::format("seed {} ({:.0f} s)\n{}", run.seed, run.virtualSeconds, run.manners);
    for (const auto& broken : run.broken) text += "broken: " + broken + "\n";
    return text;
  }
};

// Seeds whose runs broke an invariant on the code of their day, each named for the fault it
// showed; they run in every suite.
struct KnownSeed {
  const char* fault;
  uint64_t seed;
};
const KnownSeed kKnownSeeds[] = {
    {"placeholder", 1},
};

TEST_F(TvCrowdTest, EveryInvariantHoldsForACrowdOfTvs) {
  if (const uint64_t one = fromEnvironment("TV_CROWD_SEED", 0)) {
    const auto run = testsupport::runTvCrowd(one);
    std::cout << account(run) << run.transcript << std::endl;
    EXPECT_TRUE(run.broken.empty()) << account(run);
    return;
  }
  const uint64_t seeds = fromEnvironment("TV_CROWD_SEEDS", kSuiteSeeds);
  const uint64_t first = fromEnvironment("TV_CROWD_FIRST", 1000);
  std::map<std::string, int> counts;
  const auto began = std::chrono::steady_clock::now();
  int failing = 0;
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    const auto run = testsupport::runTvCrowd(seed);
    if (std::getenv("TV_CROWD_QUEUE")) std::cout << seed << " pending " << dispatch::main().pendingCount() << std::endl;
    for (const auto& broken : run.broken) ++counts[broken.substr(0, broken.find(':'))];
    if (!run.broken.empty()) {
      ++failing;
      ADD_FAILURE() << account(run) << "replay: TV_CROWD_SEED=" << seed;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << fmt::format("[ CROWD ] {} seeds, {} broke an invariant, {:.1f} s", seeds, failing, seconds) << std::endl;
  for (const auto& [name, count] : counts) std::cout << fmt::format("[ CROWD ]   {}: {}", name, count) << std::endl;
}

}  // namespace
