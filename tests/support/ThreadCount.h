#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace testsupport {

// The process's threads. A sanitizer's runtime starts a helper thread of its own with the first
// thread the process makes; one thread made and joined first keeps that out of the difference.
inline std::size_t threadCount() {
  static const bool helpersStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helpersStarted;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace testsupport
