#pragma once

#include <chrono>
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

// A thread that has been joined or has left its pool may still be listed for its last steps:
// waits, up to `limit`, until the process has `count` threads again.
inline bool threadCountBackTo(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (threadCount() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
