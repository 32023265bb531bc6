#include "platform/foundation/LoadedLibrary.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::LoadedFunction;
using foundation::LoadedLibrary;
using foundation::LogLevel;

// The C library's own file: a library that is surely there, by its absolute path.
std::filesystem::path cLibraryPath() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&::strlen), &info), 0);
  return info.dli_fname;
}

class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("bma-loaded-library-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    foundation::setLogHandler([this](LogLevel level, std::string_view tag, std::string_view text) {
      std::lock_guard lock(mutex_);
      if (level == LogLevel::error) errors_.push_back(std::string(tag) + ": " + std::string(text));
    });
  }
  void TearDown() override {
    foundation::setLogHandler(nullptr);
    std::filesystem::remove_all(folder_);
  }

  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

TEST_F(LoadedLibraryTest, ALibraryThatCannotLoadFailsEveryCallWithOneLogLine) {
  const auto notALibrary = folder_ / "libnot-a-library.so.1";
  std::ofstream(notALibrary) << "plain text";
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* why;
  };
  const Case cases[] = {
      {"relative path", "libc.so.6", "not an absolute path"},
      {"missing file", folder_ / "libmissing.so.1", "no such file"},
      {"not a library", notALibrary, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    LoadedLibrary library(c.path, "test", "cannot work");
    EXPECT_FALSE(library.load());
    EXPECT_EQ(library.function("strlen"), nullptr);
    EXPECT_EQ(library.function("strlen"), nullptr);
    EXPECT_NE(library.error().find(c.path.string()), std::string::npos) << library.error();
    EXPECT_NE(library.error().find(c.why), std::string::npos) << library.error();
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "test: cannot work: " + library.error());
  }
}

TEST_F(LoadedLibraryTest, FunctionsAreFoundOnceLoadedAndMissingOnesAreLoggedOnce) {
  static LoadedLibrary* library = nullptr;
  LoadedLibrary loaded(cLibraryPath(), "test", "cannot work");
  library = &loaded;
  const auto get = []() -> LoadedLibrary& { return *library; };

  // First calls from several threads at once all find the same function.
  LoadedFunction length{get, "strlen"};
  std::vector<std::thread> threads;
  std::vector<std::size_t> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      auto* call = length.as<decltype(::strlen)>();
      results[i] = call ? call("four") : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t result : results) EXPECT_EQ(result, 4u);
  EXPECT_TRUE(loaded.load());
  EXPECT_TRUE(loaded.error().empty());

  LoadedFunction missing{get, "bma_no_such_function"};
  EXPECT_EQ(missing.as<void()>(), nullptr);
  EXPECT_EQ(missing.as<void()>(), nullptr);
  EXPECT_EQ(loaded.function("bma_no_such_function"), nullptr);
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("has no bma_no_such_function"), std::string::npos) << lines[0];
}

// Once the program has begun to exit, a worker's load is refused: exit runs the libraries'
// finalizers beside the workers, and a library loaded then would initialize its dependencies anew
// over their finalized state. In a process of its own, which exits.
TEST(LoadedLibraryDeathTest, AWorkersLoadIsRefusedOnceTheProgramExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> refused{false};
        static std::atomic<bool> loaded{false};
        // Registered before the pools start their first worker, so it runs after the handler
        // that worker's start registers: it sees what the worker met once exit had begun.
        std::atexit([] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!refused.load() && std::chrono::steady_clock::now() < deadline) sched_yield();
          std::_Exit(!loaded.load() ? 2 : refused.load() ? 0 : 3);
        });
        dispatch::global(dispatch::Priority::low).async([path = cLibraryPath()] {
          for (;;) {
            std::string why;
            if (foundation::openLibraryFile(path, why)) {
              loaded.store(true);
            } else {
              refused.store(why == "the program is exiting");
              return;
            }
            sched_yield();
          }
        });
        while (!loaded.load()) sched_yield();
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The quit closes the gate before it waits for the background work: a worker that loads a library
// while the program quits is refused from then on, and the quit's wait for it ends.
TEST(LoadedLibraryDeathTest, AWorkersLoadIsRefusedOnceTheProgramQuits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> loaded{false};
        std::atomic<bool> refused{false};
        dispatch::global().async([&, path = cLibraryPath()] {
          for (;;) {
            std::string why;
            if (foundation::openLibraryFile(path, why)) {
              loaded.store(true);
            } else {
              refused.store(why == "the program is exiting");
              return;
            }
            sched_yield();
          }
        });
        while (!loaded.load()) sched_yield();
        const bool inTime = dispatch::shutdown(10).empty();
        std::string why;
        const bool afterwards = foundation::openLibraryFile(cLibraryPath(), why) != nullptr;
        std::_Exit(!inTime ? 2 : !refused.load() ? 3 : afterwards ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
