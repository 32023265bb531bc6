#pragma once

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The quit happens once per process: a test of it runs in a process of its own, which reports a
// failed check by its exit status and a line on stderr.
[[noreturn]] inline void failQuitCheck(int status, const std::string& why) {
  std::cerr << why << std::endl;
  std::_Exit(status);
}

// What ran, in order; any thread.
class Journal {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // The steps, each followed by a space.
  std::string text() const {
    std::string all;
    for (const auto& step : steps()) all += step + " ";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

}  // namespace testsupport
