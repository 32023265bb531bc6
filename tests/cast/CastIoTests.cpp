#include "platform/cast/CastIo.h"

#include "platform/dispatch/Shutdown.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using testsupport::threadCount;

// The cast layer's I/O thread is one of the network threads the quit stops. In a process of its
// own, as the quit ends the process's network use for good.
TEST(CastIoDeathTest, TheQuitStopsTheCastLayersThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t before = threadCount();
        cast::detail::ioContext();
        if (threadCount() != before + 1) std::exit(2);
        if (!dispatch::shutdown(5).empty()) std::exit(3);
        if (threadCount() != before) std::exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
