/*
 * Follows pictures through loadImage and the shared image cache, with a local fixture server as
 * the network. The load helper records each call in a Report, so a test can tell an answer given
 * inside the call from one that needs the main queue, and can count the answers. A picture is
 * looked for in memory, then on disk, then downloaded, and the server's request count shows
 * whether a download took place. Disk and download answers arrive only while the test runs the
 * main queue, through waitFor or runUntil.
 */
#include "app/model/ImageLoading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ImageCacheLookup.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/webimage/ImageCache.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Image;
using testsupport::FixtureResponse;

// What one loadImage call reported.
struct Report {
  int completions = 0;
  std::optional<Image> image;
  std::optional<std::string> error;
  std::vector<std::pair<int64_t, int64_t>> progress;
};

class ImageLoadingTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    webimage::ImageCache::shared().clearMemory();
    png_ = Image::solid({5, 3}, {0, 0, 1, 1}, true).pngData().value();
    server_.route("GET", "/art.png", picture());
  }

  void TearDown() override {
    // Lets the cache finish its disk work before the app folders go away.
    std::atomic<bool> drained{false};
    webimage::ImageCache::shared().queryImage("", [&](std::optional<Image>) { drained = true; });
    dispatch::main().runUntil([&] { return drained.load(); });
    webimage::ImageCache::shared().clearMemory();
    AppTest::TearDown();
  }

  FixtureResponse picture(double delay = 0) const {
    FixtureResponse response;
    response.body.assign(png_.begin(), png_.end());
    response.headers.emplace_back("Content-Type", "image/png");
    response.delaySeconds = delay;
    return response;
  }

  // The callbacks keep a reference to the report, so it must outlive the request. The returned
  // handle is needed only for cancelling: tests that drop it still get their picture.
  PictureRequest load(const std::optional<std::string>& url, Report& report) {
    return loadImage(
        url, [&report](int64_t received, int64_t expected) { report.progress.emplace_back(received, expected); },
        [&report](std::optional<Image> image, std::optional<std::string> error) {
          // Counting rather than setting a flag exposes a second answer, which would otherwise
          // just replace the first.
          ++report.completions;
          report.image = std::move(image);
          report.error = std::move(error);
        });
  }

  // Runs the main queue until each report has an answer; an error or a cancellation counts as one
  // too.
  bool waitFor(const std::vector<const Report*>& reports) {
    return dispatch::main().runUntil([&] {
      for (const Report* report : reports) {
        if (report->completions == 0) return false;
      }
      return true;
    });
  }

  std::vector<uint8_t> png_;
  testsupport::HttpFixtureServer server_;
};

TEST_F(ImageLoadingTest, DownloadsWithTheBrowserAgentAndThenAnswersFromMemory) {
  Report report;
  load(server_.url("/art.png"), report);
  EXPECT_EQ(report.completions, 0) << "a picture not in memory comes later";

  ASSERT_TRUE(waitFor({&report}));
  ASSERT_TRUE(report.image) << report.error.value_or("");
  EXPECT_FALSE(report.error);
  EXPECT_EQ(report.image->pixelSize(), (graphics::Size{5, 3}));
  ASSERT_FALSE(report.progress.empty());
  // The last progress call reports received and expected alike, both the PNG's full byte count.
  EXPECT_EQ(report.progress.back(), (std::pair<int64_t, int64_t>(png_.size(), png_.size())));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), kBrowserUserAgent);

  // A second request gets it at once, without the network and without waiting for the main queue.
  Report cached;
  PictureRequest request = load(server_.url("/art.png"), cached);
  EXPECT_EQ(cached.completions, 1);
  ASSERT_TRUE(cached.image);
  EXPECT_EQ(cached.image->pixelSize(), (graphics::Size{5, 3}));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_FALSE(request) << "nothing left to cancel";
}

TEST_F(ImageLoadingTest, AfterMemoryIsClearedTheDiskCacheAnswersWithoutTheNetwork) {
  Report first;
  load(server_.url("/art.png"), first);
  ASSERT_TRUE(waitFor({&first}));
  webimage::ImageCache::shared().clearMemory();

  Report second;
  load(server_.url("/art.png"), second);
  // A picture found on disk is not in memory yet, so like a download it answers only once the main
  // queue runs.
  EXPECT_EQ(second.completions, 0);
  ASSERT_TRUE(waitFor({&second}));
  ASSERT_TRUE(second.image);
  EXPECT_EQ(second.image->pixelSize(), (graphics::Size{5, 3}));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, FailuresReportAnErrorOnce) {
  // Status 200 with a body that is no picture makes the transfer succeed and the decoding fail.
  server_.route("GET", "/broken.png", FixtureResponse::text(200, "<html>not an image</html>", "text/html"));
  struct Case {
    std::string name;
    std::optional<std::string> url;
    bool atOnce;  // without a usable URL the answer comes before the call returns
    // Absent means that the wording is left open, not that no error is expected.
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"absent URL", std::nullopt, true, "empty source"},
      {"not a URL", "http://host/with space.png", true, "empty source"},
      {"not found", server_.url("/missing.png"), false, std::nullopt},
      {"not an image", server_.url("/broken.png"), false, std::nullopt},
      {"refused", "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()) + "/a.png", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report report;
    load(c.url, report);
    EXPECT_EQ(report.completions, c.atOnce ? 1 : 0);
    ASSERT_TRUE(waitFor({&report}));
    // Draining the queue after the first answer gives a second one the chance to arrive before the
    // count is checked again.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(report.completions, 1);
    EXPECT_FALSE(report.image);
    ASSERT_TRUE(report.error);
    if (c.error) {
      EXPECT_EQ(report.error, c.error);
    }
  }
}

// Covers two moments of cancelling: the first request already has a transfer on the server, the
// second is cancelled before the main queue has run again, so its disk answer cannot have led to a
// download. Both answer later with "cancelled".
TEST_F(ImageLoadingTest, ACancelledRequestAnswersCancelledAndStartsOrKeepsNoTransfer) {
  FixtureResponse stalled = picture();
  stalled.stallAfter = 0;
  server_.route("GET", "/stalled.png", stalled);
  Report downloading, waitingForDisk;
  PictureRequest transfer = load(server_.url("/stalled.png"), downloading);
  // The download starts after the disk cache has answered on the main queue.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return server_.requestCount() == 1; }));
  PictureRequest lookup = load(server_.url("/late.png"), waitingForDisk);
  transfer.cancel();
  lookup.cancel();
  // A repeated cancel must not add an answer; the sum of 2 below would become 3.
  lookup.cancel();
  EXPECT_EQ(downloading.completions + waitingForDisk.completions, 0) << "never from inside the cancel";
  ASSERT_TRUE(waitFor({&downloading, &waitingForDisk}));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(downloading.error, "cancelled");
  EXPECT_EQ(waitingForDisk.error, "cancelled");
  EXPECT_EQ(downloading.completions + waitingForDisk.completions, 2);
  EXPECT_TRUE(waitingForDisk.progress.empty());
  EXPECT_EQ(server_.requestCount(), 1u) << "a request cancelled before its download never starts one";

  // Cancelling after the answer changes nothing.
  Report done;
  PictureRequest finished = load(server_.url("/art.png"), done);
  ASSERT_TRUE(waitFor({&done}));
  finished.cancel();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(done.completions, 1);
  EXPECT_TRUE(done.image);
}

TEST_F(ImageLoadingTest, OneCancelledAskerLeavesTheOthersSharingTheDownload) {
  server_.route("GET", "/slow.png", picture(0.2));
  Report gone, staying;
  // Both loads and the cancel happen before the main queue runs, so the first asker leaves while
  // the work for the shared URL is still pending. One request on the server proves that the second
  // asker did not need its own.
  PictureRequest leaving = load(server_.url("/slow.png"), gone);
  load(server_.url("/slow.png"), staying);
  // Both are waiting on the cache or the transfer; one asker goes away meanwhile.
  leaving.cancel();
  ASSERT_TRUE(waitFor({&staying, &gone}));
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(staying.image);
  EXPECT_EQ(gone.error, "cancelled");
  EXPECT_EQ(gone.completions, 1);
  EXPECT_TRUE(gone.progress.empty());
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, CacheLookupWaitsForTheCacheFromAnotherQueue) {
  const std::string url = server_.url("/art.png");
  // get() blocks this thread, so the main queue stands still during the lookup; an answer that
  // needed the main queue would end in the time-out.
  auto lookup = [](std::optional<std::string> key) {
    // As the HTTP server does: from a thread that is not the cache's.
    return std::async(std::launch::async, [key] { return ImageCacheLookup::cachedImage(key); }).get();
  };
  EXPECT_FALSE(lookup(std::nullopt));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(lookup(url));
  // Half the lookup's own 10 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "a miss is an answer, not a time-out";

  Report report;
  load(url, report);
  ASSERT_TRUE(waitFor({&report}));
  std::optional<Image> found = lookup(url);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pixelSize(), (graphics::Size{5, 3}));
  webimage::ImageCache::shared().clearMemory();
  EXPECT_TRUE(lookup(url)) << "from disk";

  // Removal has to reach both memory and disk: a copy left in either place would make a check
  // below fail.
  webimage::ImageCache::shared().removeImage(url);
  EXPECT_FALSE(lookup(url));
  EXPECT_FALSE(webimage::ImageCache::shared().imageFromMemory(url));
}

}  // namespace
