#include "platform/foundation/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/dispatch/Shutdown.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadCount.h"

namespace {

using foundation::ChildProcess;
using testsupport::threadCount;

int failed(int status, const std::string& why) {
  std::cerr << why << std::endl;
  return status;
}

// In a process of its own (the quit happens once per process); the exit status names a failed
// check. The child stands for a helper that stays as long as the browser it started.
int quitEndsTheWaitForAChild() {
  testsupport::TempDir folder;
  const auto pidFile = folder / "pid";
  const std::size_t before = threadCount();
  std::atomic<int> finished{0};
  if (!ChildProcess::startDetached({"sh", "-c", "echo $$ > '" + pidFile.string() + ".tmp' && mv '" +
                                                    pidFile.string() + ".tmp' '" + pidFile.string() +
                                                    "' && exec sleep 120"},
                                   [&](bool) { ++finished; })) {
    return failed(2, "the child did not start");
  }
  const auto limit = std::chrono::steady_clock::now() + peerlimits::kAnswer;
  while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!std::filesystem::exists(pidFile)) return failed(3, "the child did not run");
  const pid_t pid = std::stoi(testsupport::readFile(pidFile));

  if (const auto late = dispatch::shutdown(10); !late.empty()) return failed(4, late.front() + " was late");
  const bool threadGone = testsupport::threadCountBackTo(before);
  // The child runs on, as a browser the user keeps open would; the test ends it.
  const bool childRuns = ::kill(pid, 0) == 0;
  ::kill(-pid, SIGKILL);
  int status = 0;
  const bool reapedHere = ::waitpid(pid, &status, 0) == pid;
  if (!threadGone) return failed(5, "the thread that waits for the child is still there after the quit");
  if (!childRuns) return failed(6, "the quit ended the child");
  if (!reapedHere) return failed(7, "the child was reaped after the quit");
  if (finished.load() != 0) return failed(8, "finished was called after the quit");
  return 0;
}

TEST(ChildProcessDeathTest, TheQuitEndsTheWaitForADetachedChildAndLeavesItRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(quitEndsTheWaitForAChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
