/*
 * Checks the two depths at which served media is forgotten. forgetServedItems empties the
 * URLHelper register and removes the audios folder, but leaves finished and running conversions
 * alone; clearServedMedia also cancels and forgets those and removes the videos folder.
 * Conversions are driven by hand: the start callback keeps the done callback, and the test calls
 * it when the conversion should end.
 */
#include "app/model/ServedMedia.h"

#include "app/model/ConvertedVideos.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

class ServedMediaTest : public testsupport::AppTest {};

TEST_F(ServedMediaTest, ForgetsServedItemsAndConvertedFiles) {
  const auto documents = foundation::AppFolders::documents();
  for (const char* folder : {"videos", "audios"}) {
    // The file lies one level down, so only a recursive delete can remove the folders.
    fs::create_directories(documents / folder / "inner");
    testsupport::writeFile(documents / folder / "inner" / "file.mp4", "bytes");
  }
  testsupport::writeFile(documents / "bmalog-kept.txt", "log");
  URLHelper::registerServedItem(fakes::item("a"), PreviewOption());
  ASSERT_EQ(URLHelper::servedItemCount(), 1u);

  clearServedMedia();
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
  EXPECT_FALSE(fs::exists(documents / "videos"));
  EXPECT_FALSE(fs::exists(documents / "audios"));
  EXPECT_TRUE(fs::exists(documents / "bmalog-kept.txt")) << "only the two folders go";

  clearServedMedia();  // nothing left to delete is no error
  EXPECT_FALSE(fs::exists(documents / "videos"));
}

// The run's end (and the next start) also stops the conversions under way and forgets the
// converted videos; a playback screen that loads forgets what was served but keeps the converted
// videos for its pages.
TEST_F(ServedMediaTest, ConvertedVideosStayUntilTheRunEnds) {
  const auto documents = foundation::AppFolders::documents();
  bool cancelled = false;
  std::function<void(bool)> ended;
  const ConvertedVideos::Key key{"videos/clip.mov", "/videos/clip.mov|1|1", Quality::low, 0, false};
  auto& converted = ConvertedVideos::shared();
  auto ticket = converted.hold(key);
  auto start = [&](const fs::path& output, std::function<void(bool)> done) {
    testsupport::writeFile(output, "converted");
    // Keeping done instead of calling it leaves the conversion under way. The next start
    // overwrites ended, which then belongs to the later conversion.
    ended = std::move(done);
    return ConvertedVideos::Conversion{[&] { cancelled = true; }, [] { return 1.0; }};
  };
  ASSERT_EQ(converted.obtain(ticket, start, nullptr), ConvertedVideos::Use::started);
  ended(true);
  // Runs what the end posted to the main queue before the finished file is asked for.
  dispatch::main().runUntilIdle();
  const auto file = converted.finishedFile(key);
  ASSERT_TRUE(file);
  auto under = converted.hold({"videos/other.mov", "/videos/other.mov|1|1", Quality::low, 0, false});
  // Left running on purpose, so that cancelled can tell the two calls below apart.
  ASSERT_EQ(converted.obtain(under, start, nullptr), ConvertedVideos::Use::started);
  fs::create_directories(documents / "audios");
  URLHelper::registerServedItem(fakes::item("a"), PreviewOption());

  forgetServedItems();
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
  EXPECT_FALSE(fs::exists(documents / "audios"));
  EXPECT_EQ(converted.finishedFile(key), file);
  EXPECT_FALSE(cancelled);

  clearServedMedia();
  EXPECT_FALSE(converted.finishedFile(key));
  EXPECT_EQ(converted.size(), 0u);
  EXPECT_TRUE(cancelled) << "the conversion under way stops";
  EXPECT_FALSE(fs::exists(documents / "videos"));
  // A cancelled conversion still reports its end, here after its entry is gone. Draining the queue
  // runs what that posts while the captured locals are still alive.
  ended(false);
  dispatch::main().runUntilIdle();
}

}  // namespace
