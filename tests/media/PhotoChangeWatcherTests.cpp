#include "platform/media/PhotoChangeWatcher.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media::PhotoChangeWatcher;

// Reports counted as the watcher's thread makes them; waits are bounded.
class Reports {
 public:
  void report() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // True once more than `seen` reports came.
  bool waitBeyond(int seen) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A listing that sets up the watches hands each folder over before reading it: a folder made
// inside one already handed over, which that listing may never read, is watched all the same,
// and so is a root that was missing once it appears.
TEST(PhotoChangeWatcherTest, FoldersHandedOverByTheCallersWalkStayWatched) {
  testsupport::TempDir root;
  const auto pictures = root.path() / "Pictures";
  const auto videos = root.path() / "Videos";
  fs::create_directories(pictures / "Old");
  Reports reports;
  PhotoChangeWatcher watcher(
      {pictures, videos}, [&] { reports.report(); }, nullptr, PhotoChangeWatcher::Setup::byCaller);

  watcher.watchFolder(pictures, true);
  EXPECT_FALSE(watcher.generation()) << "nothing may be reused while folders are still handed over";
  fs::create_directories(pictures / "MadeDuringTheWalk");
  watcher.watchFolder(pictures / "Old", false);
  watcher.rootMissing(videos);
  watcher.setupDone();
  watcher.waitUntilSetUp();
  ASSERT_TRUE(reports.waitBeyond(0)) << "the folder made during the walk was not reported";
  fs::create_directories(videos);
  ASSERT_TRUE(reports.waitBeyond(1)) << "the missing root's appearance was not reported";

  const struct {
    const char* change;
    fs::path file;
  } changes[] = {
      {"file in the folder made during the walk", pictures / "MadeDuringTheWalk" / "a.jpg"},
      {"file in a folder the walk handed over", pictures / "Old" / "b.jpg"},
      {"file in the root that appeared", videos / "c.mp4"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    const int seen = reports.count();
    const auto before = watcher.generation();
    ASSERT_TRUE(before) << "every folder is watched";
    testsupport::writeFile(c.file, "x");
    // The kernel queues the event before the write returns: the generation has moved already.
    EXPECT_NE(watcher.generation(), before);
    EXPECT_TRUE(reports.waitBeyond(seen));
  }
}

}  // namespace
