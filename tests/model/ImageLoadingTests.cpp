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

  void load(const ui::ImageViewPtr& view, const std::optional<std::string>& url, Report& report,
            std::optional<Image> placeholder = std::nullopt) {
    loadImage(
        view, url, std::move(placeholder),
        [&report](int64_t received, int64_t expected) { report.progress.emplace_back(received, expected); },
        [&report](std::optional<Image> image, std::optional<std::string> error) {
          ++report.completions;
          report.image = std::move(image);
          report.error = std::move(error);
        });
  }

  bool waitFor(const std::vector<const Report*>& reports) {
    return dispatch::main().runUntil([&] {
      for (const Report* report : reports) {
        if (report->completions == 0) return false;
      }
      return true;
    });
  }

  static ui::ImageViewPtr makeView() { return std::make_shared<ui::ImageView>(); }

  std::vector<uint8_t> png_;
  testsupport::HttpFixtureServer server_;
  const Image placeholder_ = Image::solid({2, 2}, {0.5, 0.5, 0.5, 1}, true);
};

TEST_F(ImageLoadingTest, ShowsThePlaceholderThenTheDownloadedImageAndThenServesFromMemory) {
  auto view = makeView();
  view->setImage(Image::solid({9, 9}, {1, 1, 1, 1}, true));
  Report report;
  load(view, server_.url("/art.png"), report, placeholder_);
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelSize(), placeholder_.pixelSize());
  EXPECT_EQ(report.completions, 0);

  ASSERT_TRUE(waitFor({&report}));
  ASSERT_TRUE(report.image) << report.error.value_or("");
  EXPECT_FALSE(report.error);
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelSize(), (graphics::Size{5, 3}));
  ASSERT_FALSE(report.progress.empty());
  EXPECT_EQ(report.progress.back(), (std::pair<int64_t, int64_t>(png_.size(), png_.size())));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), kBrowserUserAgent);

  // A second view gets it at once, without the network and without waiting for the main queue.
  auto other = makeView();
  Report cached;
  load(other, server_.url("/art.png"), cached, placeholder_);
  EXPECT_EQ(cached.completions, 1);
  ASSERT_TRUE(other->image());
  EXPECT_EQ(other->image()->pixelSize(), (graphics::Size{5, 3}));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, AfterMemoryIsClearedTheDiskCacheAnswersWithoutTheNetwork) {
  auto view = makeView();
  Report first;
  load(view, server_.url("/art.png"), first);
  ASSERT_TRUE(waitFor({&first}));
  webimage::ImageCache::shared().clearMemory();

  auto again = makeView();
  Report second;
  load(again, server_.url("/art.png"), second, placeholder_);
  EXPECT_EQ(again->image()->pixelSize(), placeholder_.pixelSize());
  ASSERT_TRUE(waitFor({&second}));
  ASSERT_TRUE(second.image);
  EXPECT_EQ(again->image()->pixelSize(), (graphics::Size{5, 3}));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, FailuresKeepThePlaceholderAndReportAnError) {
  server_.route("GET", "/broken.png", FixtureResponse::text(200, "<html>not an image</html>", "text/html"));
  struct Case {
    std::string name;
    std::optional<std::string> url;
    bool placeholderShown;  // a usable URL shows the placeholder while it is tried
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"absent URL", std::nullopt, false, "empty source"},
      {"not a URL", "http://host/with space.png", false, "empty source"},
      {"not found", server_.url("/missing.png"), true, std::nullopt},
      {"not an image", server_.url("/broken.png"), true, std::nullopt},
      {"refused", "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()) + "/a.png", true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image before = Image::solid({7, 7}, {1, 0, 0, 1}, true);
    auto view = makeView();
    view->setImage(before);
    Report report;
    load(view, c.url, report, placeholder_);
    ASSERT_TRUE(waitFor({&report}));
    EXPECT_EQ(report.completions, 1);
    EXPECT_FALSE(report.image);
    ASSERT_TRUE(report.error);
    if (c.error) {
      EXPECT_EQ(report.error, c.error);
    }
    EXPECT_EQ(view->image()->pixelSize(), (c.placeholderShown ? placeholder_ : before).pixelSize());
  }
}

TEST_F(ImageLoadingTest, ANewerLoadOnTheSameViewWinsAndTheOlderOneIsCancelled) {
  FixtureResponse stalled = picture();
  stalled.stallAfter = 0;
  server_.route("GET", "/stalled.png", stalled);
  server_.route("GET", "/late.png", picture(0.2));
  auto view = makeView();
  Report older, newer, newest;
  load(view, server_.url("/stalled.png"), older);
  // The download starts after the disk cache has answered on the main queue.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return server_.requestCount() == 1; }));
  load(view, server_.url("/late.png"), newer);
  load(view, server_.url("/art.png"), newest);
  ASSERT_TRUE(waitFor({&older, &newer, &newest}));
  EXPECT_EQ(older.error, "cancelled");
  EXPECT_EQ(newer.error, "cancelled");
  ASSERT_TRUE(newest.image);

  // The replaced download may still arrive in the cache, but never in the view.
  dispatch::main().runUntil(
      [&] { return webimage::ImageCache::shared().imageFromMemory(server_.url("/late.png")).has_value(); }, 1.0);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(view->image()->pixelSize(), (graphics::Size{5, 3}));
  EXPECT_EQ(older.completions + newer.completions + newest.completions, 3);
}

TEST_F(ImageLoadingTest, AReleasedViewGetsNothingWhileOthersSharingTheDownloadDo) {
  server_.route("GET", "/slow.png", picture(0.2));
  auto released = makeView();
  auto kept = makeView();
  Report gone, staying;
  load(released, server_.url("/slow.png"), gone);
  load(kept, server_.url("/slow.png"), staying);
  // Both are waiting on the cache or the transfer; one view goes away meanwhile.
  released.reset();
  ASSERT_TRUE(waitFor({&staying}));
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(staying.image);
  EXPECT_EQ(gone.completions, 0);
  EXPECT_TRUE(gone.progress.empty());
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, CacheLookupWaitsForTheCacheFromAnotherQueue) {
  const std::string url = server_.url("/art.png");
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

  auto view = makeView();
  Report report;
  load(view, url, report);
  ASSERT_TRUE(waitFor({&report}));
  std::optional<Image> found = lookup(url);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pixelSize(), (graphics::Size{5, 3}));
  webimage::ImageCache::shared().clearMemory();
  EXPECT_TRUE(lookup(url)) << "from disk";

  webimage::ImageCache::shared().removeImage(url);
  EXPECT_FALSE(lookup(url));
  EXPECT_FALSE(webimage::ImageCache::shared().imageFromMemory(url));
}

}  // namespace
