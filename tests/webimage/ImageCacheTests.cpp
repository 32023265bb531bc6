/*
 * Exercises an image cache with two levels: memory under a byte cap, read directly, and disk
 * files, reached through an asynchronous query. Each test builds a cache over a temporary
 * directory, stores small solid squares and looks at memory, files or query answers. Stored files
 * are written on the cache's queue, so a test inspects them only after waitForDiskWork() or after
 * the answer to a later query.
 */
#include "platform/webimage/ImageCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Image;
using webimage::ImageCache;

Image square(int side, graphics::Color color = {1, 0, 0, 1}) {
  return Image::solid({static_cast<double>(side), static_cast<double>(side)}, color, true);
}

// Waits (bounded) for the cache's answer and notes where it came from.
struct Query {
  std::optional<Image> image;
  std::string queueLabel;
  // Starts as true so that a query that never answers also fails the check for being off the main
  // queue.
  bool onMain = true;
};

Query query(ImageCache& cache, const std::string& key) {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Query> result;
  cache.queryImage(key, [&](std::optional<Image> image) {
    std::lock_guard lock(mutex);
    // Label and queue are read inside the callback, since they describe the thread that runs it.
    result = Query{std::move(image), dispatch::SerialQueue::currentLabel(), dispatch::main().isCurrent()};
    // Notifying under the lock keeps query() from returning, and destroying `ready`, before this
    // call is done.
    ready.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate covers an answer that arrives before the wait begins, when the notification
  // would otherwise be missed.
  EXPECT_TRUE(ready.wait_for(lock, peerlimits::kState, [&] { return result.has_value(); }));
  return result.value_or(Query{});
}

class ImageCacheTest : public ::testing::Test {
 protected:
  // A fresh directory for each test, and it outlives the cache, which is a local of the test body.
  testsupport::TempDir dir_;
};

TEST_F(ImageCacheTest, MemoryKeepsTheMostRecentlyUsedWithinItsByteCap) {
  // Four bytes a pixel make 400 bytes a square, so the cap of 1200 holds exactly three.
  constexpr size_t kSquareBytes = 10 * 10 * 4;
  ImageCache cache(dir_.path(), 3 * kSquareBytes);
  for (const char* key : {"a", "b", "c"}) cache.store(square(10), key, false);
  EXPECT_EQ(cache.memoryBytes(), 3 * kSquareBytes);
  ASSERT_TRUE(cache.imageFromMemory("a"));  // "b" is now the least recently used
  // A fourth square would make 1600 bytes, so one has to go. Without the read above it would be
  // "a", the first stored.
  cache.store(square(10), "d", false);
  EXPECT_TRUE(cache.imageFromMemory("a"));
  EXPECT_FALSE(cache.imageFromMemory("b"));
  EXPECT_TRUE(cache.imageFromMemory("c"));
  EXPECT_TRUE(cache.imageFromMemory("d"));
  EXPECT_EQ(cache.memoryBytes(), 3 * kSquareBytes);

  // Storing a key again replaces it rather than counting it twice.
  cache.store(square(10, {0, 0, 1, 1}), "d", false);
  EXPECT_EQ(cache.memoryBytes(), 3 * kSquareBytes);

  // An image larger than the whole cap does not empty the memory; it lives on disk only.
  cache.store(square(40), "huge", true);
  EXPECT_FALSE(cache.imageFromMemory("huge"));
  EXPECT_EQ(cache.memoryBytes(), 3 * kSquareBytes);
  std::optional<Image> fromDisk = query(cache, "huge").image;
  ASSERT_TRUE(fromDisk);
  EXPECT_EQ(fromDisk->pixelSize(), (graphics::Size{40, 40}));

  cache.clearMemory();
  EXPECT_EQ(cache.memoryBytes(), 0u);
  EXPECT_FALSE(cache.imageFromMemory("a"));
}

TEST_F(ImageCacheTest, DiskFilesAreNamedBySha256AndHoldTheDownloadedBytes) {
  ImageCache cache(dir_.path());
  Image image = square(8);
  std::vector<uint8_t> jpeg = image.jpegData(0.9).value();
  // Passing JPEG bytes makes the later file comparison meaningful: encoding the image again as PNG
  // would give different contents.
  cache.store(image, "abc", true, jpeg);
  cache.store(square(5), "http://10.0.0.2/x.png", true);  // no bytes given: a PNG is written
  cache.store(square(6), "memory-only", false);

  // SHA-256 of "abc".
  const auto file = dir_.path() / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(cache.diskPath("abc"), file);
  // With memory empty, each answer below has to come from disk, and "memory-only" is lost.
  cache.clearMemory();
  struct Case {
    std::string key;
    std::optional<graphics::Size> pixels;
  };
  const std::vector<Case> cases = {{"abc", graphics::Size{8, 8}},
                                   {"http://10.0.0.2/x.png", graphics::Size{5, 5}},
                                   {"memory-only", std::nullopt},
                                   {"never-stored", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Query answer = query(cache, c.key);
    ASSERT_EQ(answer.image.has_value(), c.pixels.has_value());
    if (c.pixels) {
      EXPECT_EQ(answer.image->pixelSize(), *c.pixels);
      EXPECT_TRUE(cache.imageFromMemory(c.key)) << "a disk hit is kept in memory";
    }
  }
  std::string written = testsupport::readFile(file);
  EXPECT_EQ(written, std::string(jpeg.begin(), jpeg.end()));
  EXPECT_FALSE(std::filesystem::exists(cache.diskPath("memory-only")));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // SHA-256 gives 32 bytes, written as 64 hex digits.
    EXPECT_EQ(entry.path().filename().string().size(), 64u) << "no temporary file left: " << entry.path();
  }
}

TEST_F(ImageCacheTest, RemoveForgetsMemoryAndOptionallyDisk) {
  ImageCache cache(dir_.path());
  // Removing from disk comes first, so the second pass starts with neither copy left over.
  for (bool fromDisk : {true, false}) {
    SCOPED_TRACE(fromDisk ? "from disk too" : "memory only");
    cache.store(square(4), "key", true);
    cache.removeImage("key", fromDisk);
    // Memory is checked before the query, because a disk hit would put the image back there.
    EXPECT_FALSE(cache.imageFromMemory("key"));
    // The answer also shows that the earlier disk work is finished, so the file check after it is
    // reliable.
    EXPECT_EQ(query(cache, "key").image.has_value(), !fromDisk);
    EXPECT_EQ(std::filesystem::exists(cache.diskPath("key")), !fromDisk);
  }
}

TEST_F(ImageCacheTest, AnswersOnItsOwnQueueAndTreatsBadFilesAsMisses) {
  ImageCache cache(dir_.path());
  cache.store(square(3), "in-memory", false);
  // Written straight to the key's path, so the file is found but cannot be decoded.
  testsupport::writeFile(cache.diskPath("garbage"), "not an image at all");
  struct Case {
    std::string key;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{"in-memory", true}, {"garbage", false}, {"missing", false}}) {
    SCOPED_TRACE(c.key);
    Query answer = query(cache, c.key);
    EXPECT_EQ(answer.image.has_value(), c.found);
    // This holds for the memory hit as well: it is not answered directly on the caller's thread.
    EXPECT_EQ(answer.queueLabel, "ImageCache");
    EXPECT_FALSE(answer.onMain);
  }
}

}  // namespace

TEST_F(ImageCacheTest, DeleteOldFilesRemovesOnlyFilesPastTheirAge) {
  ImageCache cache(dir_.path());
  cache.store(square(4), "old", true);
  cache.store(square(4), "new", true);
  // The files must exist before their times can be changed, and a later write would reset those
  // times.
  cache.waitForDiskWork();
  const auto now = std::filesystem::file_time_type::clock::now();
  // Eight and six days lie on either side of the age limit, without testing the exact boundary.
  std::filesystem::last_write_time(cache.diskPath("old"), now - std::chrono::hours(24 * 8));
  std::filesystem::last_write_time(cache.diskPath("new"), now - std::chrono::hours(24 * 6));
  cache.deleteOldFiles();
  // Deletion is queued as well, so the files are checked only once it has run.
  cache.waitForDiskWork();
  EXPECT_FALSE(std::filesystem::exists(cache.diskPath("old")));
  EXPECT_TRUE(std::filesystem::exists(cache.diskPath("new")));
  EXPECT_TRUE(cache.imageFromMemory("old")) << "the memory cache is not the disk's to clean";
}
