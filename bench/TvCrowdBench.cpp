// The crowd of simulated TVs at length: many thousand seeds of random TVs and a random user (see
// tests/streaming/TvCrowd.h), on the virtual clock. Prints how many seeds broke each invariant,
// the first seeds of each, and the time taken.
//
//   tv_crowd_bench [seeds] [first seed]     (10,000 from seed 1000 by default)
//
// A seed printed here replays in the suite: TV_CROWD_SEED=<seed> streaming_tests
// --gtest_filter='TvCrowdTest.*'.

#include "app/model/DataModel.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/streaming/TvCrowd.h"
#include "tests/support/TestSupport.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const uint64_t seeds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  testsupport::TempDir root;
  dispatch::main().useVirtualClock();
  foundation::AppFolders::setRoot(root.path());
  foundation::UserDefaults::resetStandard();
  advancedLogger.shutdown();
  advancedLogger.setLimits({.burstLines = 0, .linesPerSecond = 0});
  DataModel::resetShared();
  SSDPDevice::setClockForTesting([] { return 1.8e9 + dispatch::main().now(); });

  std::map<std::string, std::vector<uint64_t>> broken;
  uint64_t failing = 0;
  double virtualSeconds = 0;
  const auto began = std::chrono::steady_clock::now();
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    const auto run = testsupport::runTvCrowd(seed);
    virtualSeconds += run.virtualSeconds;
    for (const auto& line : run.broken) broken[line.substr(0, line.find(':'))].push_back(seed);
    failing += !run.broken.empty();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << fmt::format(
      "{} seeds ({}..{}), {:.0f} h of TV time: {} broke an invariant; {:.1f} s ({:.1f} ms a seed)\n", seeds, first,
      first + seeds - 1, virtualSeconds / 3600, failing, seconds, seconds * 1000 / std::max<uint64_t>(seeds, 1));
  for (const auto& [name, list] : broken) {
    std::string some;
    for (size_t i = 0; i < list.size() && i < 8; ++i) some += fmt::format(" {}", list[i]);
    std::cout << fmt::format("  {:<18} {:>6} seeds, e.g.{}\n", name, list.size(), some);
  }
  SSDPDevice::setClockForTesting(nullptr);
  DataModel::resetShared();
  foundation::UserDefaults::resetStandard();
  foundation::AppFolders::setRoot({});
  return 0;
}
