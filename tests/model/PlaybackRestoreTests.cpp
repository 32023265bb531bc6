/*
 * Checks that the last video id and playback position outlive a restart, that clean erases both
 * for good, and that a position alone is not restored. The tests write through PlaybackRestore or
 * straight into the defaults, then call relaunch before reading back.
 */
#include "app/model/PlaybackRestore.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::PropertyValue;
using foundation::UserDefaults;

// Each test starts as a fresh install; `relaunch()` reads everything back from the real store
// file, as the next start of the app would.
class PlaybackRestoreTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    PlaybackRestore::resetShared();
  }
  void TearDown() override {
    PlaybackRestore::resetShared();
    AppTest::TearDown();
  }
  void relaunch() {
    // Both singletons are dropped; with the old defaults still in memory, a value that never
    // reached the file would pass.
    UserDefaults::resetStandard();
    PlaybackRestore::resetShared();
  }
  void store(const std::string& key, PropertyValue value) {
    UserDefaults::standard().set(key, std::move(value));
    UserDefaults::standard().synchronize();
  }
};

TEST_F(PlaybackRestoreTest, SurvivesARelaunchAndCleanForgets) {
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoId());
  PlaybackRestore::shared().save("video-1", 0.0);
  relaunch();
  EXPECT_EQ(PlaybackRestore::shared().lastVideoId(), "video-1");
  // Zero is a real position, distinct from having none.
  EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), 0.0);

  PlaybackRestore::shared().save("video-2", 93.5);
  relaunch();
  EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), 93.5);

  PlaybackRestore::shared().clean();
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoPlaybackPosition());
  // Repeating the checks after a relaunch shows that the erasure was stored too.
  relaunch();
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoId());
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoPlaybackPosition());
}

TEST_F(PlaybackRestoreTest, APositionWithoutAVideoIdIsNotRestored) {
  store("PlaybackRestore.LastVideoPlaybackPosition", PropertyValue(12.0));
  relaunch();
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoPlaybackPosition());
}

}  // namespace
