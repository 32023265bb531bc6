#pragma once

// What the benchmarks that run beside a real renderer share: finding the tools they compare with,
// medians of their rounds, and running their own program again inside the network namespace the
// renderer lives in.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

using testsupport::findProgram;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "0.812 0.799 (2 of 3 rounds <outcome>)".
inline std::string describeRounds(const std::vector<double>& values, int rounds, const std::string& outcome) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(3);
  for (double value : values) text << value << " ";
  text << "(" << values.size() << " of " << rounds << " rounds " << outcome << ")";
  return text.str();
}

// Starts a renderer called `rendererName` in a test network, then this program again inside the
// app's namespace with the arguments `insideArguments` makes (given the network, the renderer, this
// program and the results file), waits up to `limit` and prints the results it wrote. Skips (0) without the
// tools or the right to make namespaces; 1 when the rounds failed.
inline int runBesideRenderer(const std::string& bench, std::initializer_list<const char*> tools,
                             const std::string& rendererName, std::chrono::seconds limit, int rounds,
                             const std::function<std::vector<std::string>(const testsupport::PeerNetwork& network,
                                                                          const testsupport::PeerService& renderer,
                                                                          const std::string& self,
                                                                          const std::string& results)>& insideArguments) {
  constexpr size_t kLogTail = 4000;
  for (const char* tool : tools) {
    if (findProgram(tool).empty()) {
      std::cout << bench << ": skipped, `" << tool << "` is not installed" << std::endl;
      return 0;
    }
  }
  testsupport::PeerNetwork network;
  if (!network.available()) {
    std::cout << bench << ": skipped, " << network.unavailableReason() << std::endl;
    return 0;
  }
  const auto uuid = foundation::toLowerAscii(foundation::makeUuid());
  auto renderer = network.startRenderer(rendererName, uuid);
  if (!renderer.ready) {
    std::cerr << bench << ": gmediarender did not start" << std::endl;
    return 1;
  }
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cerr << bench << ": cannot find its own program: " << error.message() << std::endl;
    return 1;
  }
  auto results = network.workDir() / "results.txt";
  auto copy = network.runInApp(insideArguments(network, renderer, self.string(), results.string()));
  if (!copy) return 1;
  auto status = copy->waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  std::cout << bench << ": " << rounds << " rounds each, renderer " << renderer.uuid << "\n"
            << testsupport::readFile(results);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    auto log = testsupport::readFile(copy->logFile());
    std::cerr << bench << ": the rounds failed; the end of their log:\n"
              << log.substr(log.size() > kLogTail ? log.size() - kLogTail : 0) << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace benchsupport
