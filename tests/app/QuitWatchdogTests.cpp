#include "app/core/QuitWatchdog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

// The watchdog ends the process, so each case runs in a process of its own.
class QuitWatchdogDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitWatchdogDeathTest, AQuitThatHangsEndsWithStatusOneAfterTheBound) {
  EXPECT_EXIT(
      {
        QuitWatchdog::shared().start(0.2);
        for (;;) pause();  // a quit that never finishes
      },
      ::testing::ExitedWithCode(1), "the quit did not finish within 0.2 s");
}

TEST_F(QuitWatchdogDeathTest, AQuitThatFinishesInTimeKeepsItsStatus) {
  EXPECT_EXIT(
      {
        QuitWatchdog::shared().start(60);
        QuitWatchdog::shared().finish();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(QuitWatchdogDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        QuitWatchdog::shared().start(60);
        QuitWatchdog::shared().expire();
      },
      ::testing::ExitedWithCode(1), "ending the process at once");
}

}  // namespace
