/*
 * Runs an image downloader against a local HTTP server and records what each caller sees. A test
 * starts downloads, then pumps the main queue until the callbacks have filled each caller's
 * Outcome; the callbacks are expected on that queue, so they need the pumping to arrive. The
 * server's request count then tells a shared transfer from a repeated one, and the cache shows
 * whether an image was stored.
 */
#include "platform/webimage/ImageDownloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpClient.h"
#include "platform/webimage/ImageCache.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Image;
using testsupport::FixtureResponse;
using webimage::DownloadToken;

// What one caller of the downloader saw, all of it on the main queue.
struct Outcome {
  // A counter instead of a flag, so that a second completion for the same caller shows up as 2.
  int completions = 0;
  bool allOnMain = true;
  std::optional<Image> image;
  std::optional<std::string> error;
  std::vector<std::pair<int64_t, int64_t>> progress;
  bool progressAfterCompletion = false;
};

class ImageDownloaderTest : public testsupport::AppTest {
 protected:
  // The encoded bytes are kept because tests compare them with the progress totals and with the
  // file the cache writes.
  void SetUp() override {
    AppTest::SetUp();
    Image picture = Image::solid({6, 4}, {0, 1, 0, 1}, true);
    png_ = picture.pngData().value();
    server_.route("GET", "/picture.png", pngResponse());
  }

  FixtureResponse pngResponse(double delay = 0) const {
    FixtureResponse response;
    response.headers.emplace_back("Content-Type", "image/png");
    response.body.assign(png_.begin(), png_.end());
    response.delaySeconds = delay;
    return response;
  }

  // Both callbacks hold outcome by reference, so it must outlive the download. The path has to
  // give a parsable URL, as the parse result is dereferenced directly.
  DownloadToken start(const std::string& path, Outcome& outcome, net::HttpHeaders headers = {}) {
    return downloader_.download(
        *foundation::Url::parse(server_.url(path)), std::move(headers),
        [&outcome](int64_t received, int64_t expected) {
          // Sticky: one callback off the main queue leaves this false, whatever the later ones do.
          outcome.allOnMain = outcome.allOnMain && dispatch::main().isCurrent();
          outcome.progressAfterCompletion = outcome.progressAfterCompletion || outcome.completions > 0;
          outcome.progress.emplace_back(received, expected);
        },
        [&outcome](std::optional<Image> image, std::optional<std::string> error) {
          outcome.allOnMain = outcome.allOnMain && dispatch::main().isCurrent();
          ++outcome.completions;
          outcome.image = std::move(image);
          outcome.error = std::move(error);
        });
  }

  // Stops at the first outcome still without a completion and tries again as the queue runs.
  // Surplus completions do not matter here; tests check the counter for them.
  bool waitFor(const std::vector<Outcome*>& outcomes) {
    return dispatch::main().runUntil([&] {
      for (const Outcome* outcome : outcomes) {
        if (outcome->completions == 0) return false;
      }
      return true;
    });
  }

  // Order matters: members are built top to bottom and destroyed in reverse, so the client and
  // cache exist before the downloader that is given them, and outlive it.
  std::vector<uint8_t> png_;
  testsupport::HttpFixtureServer server_;
  net::HttpClient client_;
  testsupport::TempDir cacheDir_;
  webimage::ImageCache cache_{cacheDir_.path()};
  webimage::ImageDownloader downloader_{client_, cache_};
};

TEST_F(ImageDownloaderTest, DownloadsDecodesAndCachesTheBytesAsServed) {
  Outcome outcome;
  start("/picture.png", outcome, {{"User-Agent", "Tester/1.0"}});
  ASSERT_TRUE(waitFor({&outcome}));
  ASSERT_TRUE(outcome.image) << outcome.error.value_or("");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_TRUE(outcome.allOnMain);
  EXPECT_EQ(outcome.image->pixelSize(), (graphics::Size{6, 4}));
  // Must hold before back() is called, which is undefined on an empty vector.
  ASSERT_FALSE(outcome.progress.empty());
  EXPECT_EQ(outcome.progress.back(), (std::pair<int64_t, int64_t>(png_.size(), png_.size())));
  EXPECT_FALSE(outcome.progressAfterCompletion);
  EXPECT_EQ(server_.requests().at(0).header("User-Agent"), "Tester/1.0");

  // The cache is keyed by the full URL text, including the fixture server's address.
  const std::string key = server_.url("/picture.png");
  EXPECT_TRUE(cache_.imageFromMemory(key));
  // With the memory copy gone, the query below can only be answered from disk.
  cache_.clearMemory();
  std::atomic<bool> fromDisk{false};
  cache_.queryImage(key, [&](std::optional<Image> image) { fromDisk = image.has_value(); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return fromDisk.load(); }));
  // Comparing raw bytes shows that the served file was stored as it came; an image encoded again
  // could differ while looking the same.
  EXPECT_EQ(testsupport::readFile(cache_.diskPath(key)), std::string(png_.begin(), png_.end()));
}

TEST_F(ImageDownloaderTest, CallersOfOneUrlShareOneTransfer) {
  // The delay keeps the first transfer open while the second and third callers join it.
  server_.route("GET", "/slow.png", pngResponse(0.3));
  Outcome first, second, third;
  start("/slow.png", first);
  start("/slow.png", second);
  start("/slow.png", third);
  ASSERT_TRUE(waitFor({&first, &second, &third}));
  EXPECT_EQ(server_.requestCount(), 1u);
  for (Outcome* outcome : {&first, &second, &third}) {
    EXPECT_TRUE(outcome->image);
    EXPECT_EQ(outcome->completions, 1);
  }
  // Once done, the URL is fetched afresh: the downloader leaves caching to the cache.
  Outcome later;
  start("/slow.png", later);
  ASSERT_TRUE(waitFor({&later}));
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(ImageDownloaderTest, CancelDetachesOneCallerAndStopsTheTransferWithTheLast) {
  server_.route("GET", "/slow.png", pngResponse(0.3));
  Outcome leaving, staying;
  DownloadToken leavingToken = start("/slow.png", leaving);
  DownloadToken stayingToken = start("/slow.png", staying);
  leavingToken.cancel();
  // Cancelling twice must be harmless: the completion count checked below stays at 1.
  leavingToken.cancel();
  ASSERT_TRUE(waitFor({&leaving, &staying}));
  EXPECT_EQ(leaving.error, "cancelled");
  EXPECT_FALSE(leaving.image);
  EXPECT_TRUE(staying.image);
  stayingToken.cancel();  // too late: nothing more happens
  // Drains the queue so that a wrongly sent extra completion would be counted before the checks.
  dispatch::main().runUntilIdle();
  EXPECT_EQ(leaving.completions, 1);
  EXPECT_EQ(staying.completions, 1);
  EXPECT_TRUE(leaving.allOnMain && staying.allOnMain);

  FixtureResponse stalled = pngResponse();
  // The response never finishes by itself, so the cancel below meets a transfer in progress.
  stalled.stallAfter = 10;
  server_.route("GET", "/stalled.png", stalled);
  Outcome alone;
  DownloadToken aloneToken = start("/stalled.png", alone);
  // Two requests in total: one shared by both callers of slow.png, one for stalled.png. Waiting
  // for it makes sure the transfer has reached the server before it is cancelled.
  ASSERT_TRUE(server_.waitForRequests(2));
  aloneToken.cancel();
  ASSERT_TRUE(waitFor({&alone}));
  EXPECT_EQ(alone.error, "cancelled");
  // The abandoned transfer is gone: asking again goes to the server again.
  Outcome again;
  DownloadToken againToken = start("/stalled.png", again);
  EXPECT_TRUE(server_.waitForRequests(3));
  againToken.cancel();
  ASSERT_TRUE(waitFor({&again}));
  EXPECT_FALSE(cache_.imageFromMemory(server_.url("/stalled.png")));
}

// Each case is asked for twice at once, so an error has to reach both callers and not just the one
// that began the transfer.
TEST_F(ImageDownloaderTest, FailuresReachEveryCallerAndCacheNothing) {
  server_.route("GET", "/text", FixtureResponse::text(200, "not a picture"));
  struct Case {
    std::string name, url, errorPart;
  };
  const std::vector<Case> cases = {
      {"missing", server_.url("/missing.png"), "not found"},
      {"not an image", server_.url("/text"), "not an image"},
      {"refused", "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()) + "/a.png",
       "connect"},
      {"not http", "file:///etc/hostname", "Unsupported URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome first, second;
    for (Outcome* outcome : {&first, &second}) {
      // No progress callback is given here, so the downloader has to accept a null one. The lambda
      // copies the pointer, because the loop variable is gone by the time it runs.
      downloader_.download(*foundation::Url::parse(c.url), {}, nullptr,
                           [outcome](std::optional<Image> image, std::optional<std::string> error) {
                             ++outcome->completions;
                             outcome->image = std::move(image);
                             outcome->error = std::move(error);
                           });
    }
    ASSERT_TRUE(waitFor({&first, &second}));
    for (Outcome* outcome : {&first, &second}) {
      EXPECT_FALSE(outcome->image);
      ASSERT_TRUE(outcome->error);
      EXPECT_NE(outcome->error->find(c.errorPart), std::string::npos) << *outcome->error;
    }
    EXPECT_FALSE(cache_.imageFromMemory(c.url));
  }
}

}  // namespace
