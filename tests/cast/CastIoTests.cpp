#include "platform/cast/CastIo.h"

#include "platform/dispatch/Shutdown.h"
#include "tests/support/QuitCheck.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using testsupport::threadCount;

// The cast layer's I/O thread is one of the network threads the quit stops. In a process of its
// own, as the quit ends the process's network use for good.
TEST(CastIoDeathTest, TheQuitStopsTheCastLayersThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        using testsupport::failQuitCheck;
        const std::size_t before = threadCount();
        cast::detail::ioContext();
        if (threadCount() != before + 1) failQuitCheck(2, "no thread of its own");
        const auto late = dispatch::shutdown(5);
        if (!late.empty()) failQuitCheck(3, late.front() + " did not end");
        // A joined thread may still be listed for its last steps.
        if (!testsupport::threadCountBackTo(before)) {
          failQuitCheck(4, std::to_string(threadCount()) + " threads after the quit, " + std::to_string(before) +
                               " before");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
