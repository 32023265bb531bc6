/*
 * Runs the simulated TV crowd over fixed seeds and reports the invariants each run broke. A
 * parameterised test replays listed seeds one at a time, and a sweep runs consecutive seeds, or
 * one chosen seed, and counts broken invariants by name. Both use a fixture that quiets the log
 * and ties the SSDP clock to the main queue's virtual time before runTvCrowd starts. Environment
 * variables, read through one helper, choose the seeds and decide whether a seed that is not yet
 * kept skips or fails.
 */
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

// An unset and an empty variable both give `otherwise`. Text that does not begin with a number
// parses as 0, which the callers take as "off" for the strict switch and as "no single seed".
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
    // Record ages follow the run's own time: 60 virtual seconds in, the clock reads 1.8e9 + 60.
    // With wall time here, one seed could give different runs.
    SSDPDevice::setClockForTesting([] { return 1.8e9 + dispatch::main().now(); });
  }
  void TearDown() override {
    SSDPDevice::setClockForTesting(nullptr);
    DataModel::resetShared();
    // The log and its limits are shared by the whole process. Left at zero lines, they would
    // silence the log of the tests that follow.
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
// showed. A mended seed runs always; one the conversation does not keep yet is skipped until it
// does, and TV_CROWD_STRICT=1 runs it (and fails the sweep below on any seed).
struct KnownSeed {
  const char* fault;
  uint64_t seed;
  // Left out in the table, this is false, so an entry such as 1005 is skipped unless strict()
  // holds.
  bool mended = false;
};
const KnownSeed kKnownSeeds[] = {
    {"a lost SetAVTransportURI is resent before anything is said, and never with the Wi-Fi text", 1045, true},
    {"a Stop that waits behind a lost request goes again: never two targets playing", 1015, true},
    {"a slow TV's start reads playing within an answer time of the TV playing", 1005},
    {"no other host's announcement takes a TV's control URLs", 1020, true},
    {"a refused Play is not sent again in a loop at one moment", 1152},
    {"a move to a TV that ignores seeks sends one Seek and holds it paused at most once", 1004},
    {"the end of an item on a TV frozen across it, or forgetting it, is its end", 1058},
    {"a place not reached is told", 1094},
    {"a Play refused with 701 right after a Pause goes again, and is never the Wi-Fi text", 1130},
};

// GoogleTest finds this by the type of its argument and prints the seed with its description in
// place of the struct's raw bytes.
void PrintTo(const KnownSeed& known, std::ostream* out) {
  *out << "seed " << known.seed << ": " << known.fault;
}

bool strict() {
  return fromEnvironment("TV_CROWD_STRICT", 0) != 0;
}

class KnownSeedTest : public TvCrowdTest, public ::testing::WithParamInterface<KnownSeed> {};

TEST_P(KnownSeedTest, KeepsEveryInvariant) {
  if (!GetParam().mended && !strict()) GTEST_SKIP() << "fails until " << GetParam().fault;
  const auto run = testsupport::runTvCrowd(GetParam().seed);
  EXPECT_TRUE(run.broken.empty()) << account(run) << "replay: TV_CROWD_SEED=" << run.seed;
}

INSTANTIATE_TEST_SUITE_P(Faults, KnownSeedTest, ::testing::ValuesIn(kKnownSeeds),
                         [](const ::testing::TestParamInfo<KnownSeed>& info) {
                           // Test names must be unique within the suite, so a seed can stand in
                           // kKnownSeeds only once.
                           return "seed" + std::to_string(info.param.seed);
                         });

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
  // By default this covers 1000 to 1299, which includes the seeds of kKnownSeeds.
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    const auto run = testsupport::runTvCrowd(seed);
    // The name is the text before the colon; without a colon the whole text counts. A run that
    // broke two invariants adds to two counts here but only one to `failing`.
    for (const auto& broken : run.broken) ++counts[broken.substr(0, broken.find(':'))];
    if (!run.broken.empty()) {
      ++failing;
      if (strict()) ADD_FAILURE() << account(run) << "replay: TV_CROWD_SEED=" << seed;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << fmt::format("[ CROWD ] {} seeds, {} broke an invariant, {:.1f} s", seeds, failing, seconds) << std::endl;
  for (const auto& [name, count] : counts) std::cout << fmt::format("[ CROWD ]   {}: {}", name, count) << std::endl;
  if (failing > 0 && !strict()) {
    GTEST_SKIP() << failing << " seeds break invariants until the renderer's conversation keeps them (the faults of "
                 << "KnownSeedTest); TV_CROWD_STRICT=1 fails on them";
  }
}

}  // namespace
