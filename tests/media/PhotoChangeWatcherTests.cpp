#include "platform/media/PhotoChangeWatcher.h"

#include "tests/support/CallCounter.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media::PhotoChangeWatcher;

// A listing that sets up the watches hands each folder over before reading it: a folder made
// inside one already handed over, which that listing may never read, is watched all the same,
// and so is a root that was missing once it appears.
TEST(PhotoChangeWatcherTest, FoldersHandedOverByTheCallersWalkStayWatched) {
  testsupport::TempDir root;
  const auto pictures = root.path() / "Pictures";
  const auto videos = root.path() / "Videos";
  fs::create_directories(pictures / "Old");
  testsupport::CallCounter reports;
  PhotoChangeWatcher watcher(
      {pictures, videos}, [&] { reports.bump(); }, nullptr, PhotoChangeWatcher::Setup::byCaller);

  watcher.watchFolder(pictures, true);
  EXPECT_FALSE(watcher.generation()) << "nothing may be reused while folders are still handed over";
  fs::create_directories(pictures / "MadeDuringTheWalk");
  watcher.watchFolder(pictures / "Old", false);
  watcher.rootMissing(videos);
  watcher.setupDone();
  watcher.waitUntilSetUp();
  ASSERT_TRUE(reports.waitBeyond(0, peerlimits::kState)) << "the folder made during the walk was not reported";
  fs::create_directories(videos);
  ASSERT_TRUE(reports.waitBeyond(1, peerlimits::kState)) << "the missing root's appearance was not reported";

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
    EXPECT_TRUE(reports.waitBeyond(seen, peerlimits::kState));
  }
}

}  // namespace
