#include "app/youtube/YouTubeViewController.h"

#include "app/Views/NavigationController.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/URLHelper.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/PageOverlay.h"
#include "platform/display/QtWebEngine.h"
#include "platform/display/Window.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Uuid.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/display/webengine/XvfbServer.h"
#include "tests/support/FakeStreamHost.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using testsupport::FakeStreamHost;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;
using testsupport::PeerNetwork;

constexpr const char* kVideoId = "Pr7cLip0x2A";
constexpr const char* kStreamTarget = "/videoplayback?itag=18&id=page";
constexpr const char* kSessionCookie = "SID=page-session";
constexpr int kClipSeconds = 20;

// The site's mobile page as the screen's scripts and observers meet it: a list whose entries open
// a video in place (the address changes to the video page's, with its id, without a new load) and
// a video element on the video page.
constexpr const char* kMobilePage = R"(<!doctype html>
<html><head><title>Stand-in site</title></head>
<body style="margin:0;font-family:sans-serif">
<a id="clip" href="/watch?v=Pr7cLip0x2A"
   style="display:block;height:160px;background:#b00;color:#fff;font-size:24px">Peer clip</a>
<div id="player"></div>
<script>
document.cookie = "SID=page-session; path=/";
function showPlayer() {
  if (location.search.indexOf("v=") < 0) return;
  document.getElementById("player").innerHTML = '<video muted playsinline width="160" height="90"></video>';
  document.title = "Peer clip";
}
document.getElementById("clip").addEventListener("click", function(event) {
  event.preventDefault();
  history.pushState({}, "", this.getAttribute("href"));
  showPlayer();
});
showPlayer();
</script>
</body></html>)";

// Runs Qt's event loop, and with it the main queue, until `done`, for at most `limit`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(static_cast<qint64>(limit.count()));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// H.264 and AAC in MP4, as the site's progressive formats come.
std::filesystem::path makeClip(const std::filesystem::path& file) {
  bool made = testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440", "-t", std::to_string(kClipSeconds), "-c:v", "libx264",
                                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file.string()});
  return made ? file : std::filesystem::path();
}

std::string playerAnswer(const FakeStreamHost& host) {
  return R"({"videoDetails": {"title": "Peer clip", "lengthSeconds": "20"}, "streamingData": {"formats": [{"url": ")" +
         host.url(kStreamTarget) +
         R"(", "mimeType": "video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"", "width": 320, "height": 240, )"
         R"("contentLength": ")" +
         std::to_string(host.size()) + R"(", "audioChannels": 1}]}})";
}

// gmediarender runs in a peer namespace; the copy of this test inside the app namespace runs an X
// server of its own, the app's screen with the real web engine on it, the site's stand-ins on its
// loopback (mobile page, player API, stream host) and the app's HTTP server with the relay.
class YouTubePagePeerTest : public testsupport::AppTest {
 protected:
  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      if (screen_) screen_->stopStreaming();
      if (window_) ui::setRootViewController(window_, nullptr);
      screen_.reset();
      display_.reset();
      window_.reset();
      DataModel::resetShared();
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
      foundation::ServiceConfiguration::shared().setOverrideForTesting({});
      QCoreApplication::processEvents();
    }
    // Runs what is left on the main queue (layout passes that measure text among it) while the
    // application is still there; only then does it go, and its X server after it.
    AppTest::TearDown();
    application_.reset();
    xvfb_.stop();
  }

  testsupport::XvfbServer xvfb_;
  std::unique_ptr<display::Application> application_;
  ui::WindowPtr window_;
  std::unique_ptr<display::Window> display_;
  std::shared_ptr<YouTubeViewController> screen_;
};

// Choosing a video on the site's page in the real web view resolves it through the player API and
// plays it on the renderer through the relay, with the page's session cookie; stop ends both.
TEST_F(YouTubePagePeerTest, AVideoChosenOnThePagePlaysOnTheRendererThroughTheRelay) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    std::string uuid = foundation::makeUuid();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto renderer = network.startRenderer("Test TV", uuid);
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp(
        {{"location", renderer.location}, {"uuid", renderer.uuid}, {"peerAddress", PeerNetwork::peerAddress()}},
        peerlimits::kTestCopy);
    return;
  }

  auto reason = xvfb_.start();
  ASSERT_TRUE(reason.empty()) << reason;
  application_ = std::make_unique<display::Application>();
  dispatch::main().useRealClock();
  URLHelper::clearServedItems();

  auto clip = makeClip(root_ / "clip.mp4");
  ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
  FakeStreamHost host(clip);
  HttpFixtureServer api;
  api.route("POST", "/youtubei/v1/player", FixtureResponse::text(200, playerAnswer(host), "application/json"));
  HttpFixtureServer site;
  site.route("GET", "/", FixtureResponse::text(200, kMobilePage, "text/html"));
  site.route("GET", "/favicon.ico", FixtureResponse::text(404, ""));
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{"youtube.mobileURL", site.url("/")},
       {"youtube.domain", "127.0.0.1"},
       {"youtube.signInDomain", "signin.invalid"},
       {"youtube.cookieDomain", "127.0.0.1"},
       {"youtube.playerBaseURL", "http://127.0.0.1:" + std::to_string(api.port())}});

  // The renderer as discovery leaves it in the registry.
  LocalHTTPServer::shared().startServer();
  ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
  auto device = SSDPDevice::make({{"location", PeerNetwork::appValue("location")},
                                  {"usn", "uuid:" + PeerNetwork::appValue("uuid") + "::upnp:rootdevice"},
                                  {"remoteHost", PeerNetwork::appValue("peerAddress")},
                                  {"localHost", PeerNetwork::kAppAddress}});
  device->getDescription(false);
  ASSERT_TRUE(runUntil([&] { return device->properties.contains("deviceType"); }, peerlimits::kFound));
  auto renderer = std::make_shared<UPnPRenderer>(device);
  DataModel::shared().devices.push_back(renderer);

  // The screen as a phone shows it, pushed in the app's navigation controller.
  const graphics::Size size{400, 700};
  ui::Screen::main().setSize(size);
  window_ = ui::Window::make({{0, 0}, size});
  screen_ = std::make_shared<YouTubeViewController>();
  ui::setRootViewController(window_, NavigationController::withRoot(screen_));
  window_->makeKeyAndVisible();
  display_ = std::make_unique<display::Window>(size, window_);
  display_->show();
  auto* engine = dynamic_cast<display::QtWebEngine*>(&screen_->webView->engine());
  ASSERT_NE(engine, nullptr) << "the application installs the real engine";
  ASSERT_TRUE(runUntil([&] { return !screen_->webView->isLoading() && screen_->webView->title() == "Stand-in site"; },
                       peerlimits::kScreen))
      << "the page did not load: " << screen_->webView->url();

  // The renderer is chosen in the menu, by real clicks of the X server's pointer: the stream
  // button, then the renderer's row of the sheet that opens over the page.
  const auto clickView = [&](const ui::View& view) {
    const graphics::Rect frame = view.convertRect(view.bounds(), nullptr);
    const QPoint at = display_->canvas().mapToGlobal(
        QPoint(int(frame.origin.x + frame.size.width / 2), int(frame.origin.y + frame.size.height / 2)));
    return testsupport::clickOnScreen(at.x(), at.y());
  };
  ASSERT_TRUE(testsupport::onPath("xdotool")) << "xdotool is not installed";
  window_->layoutIfNeeded();
  ASSERT_TRUE(clickView(*screen_->streamButton));
  std::shared_ptr<ui::AlertController> sheet;
  ASSERT_TRUE(runUntil(
      [&] {
        sheet =
            std::dynamic_pointer_cast<ui::AlertController>(screen_->navigationController()->presentedViewController());
        return sheet != nullptr;
      },
      peerlimits::kScreen));
  ui::AlertActionPtr row;
  for (const auto& action : sheet->actions()) {
    if (action->title() == "Test TV") row = action;
  }
  ASSERT_TRUE(row) << "the renderer is not in the menu";
  runUntil([] { return false; }, std::chrono::milliseconds(500));  // the sheet slides in
  window_->layoutIfNeeded();
  auto button = sheet->buttonFor(row);
  ASSERT_TRUE(clickView(*button));
  ASSERT_TRUE(runUntil([&] { return DataModel::shared().curRendererId == renderer->id(); }, peerlimits::kState));
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::browsing) << "the home page has no video";

  // The user picks the video on the page: the page changes its address in place.
  QWidget* page = engine->widget();
  ASSERT_TRUE(runUntil([&] { return page->isVisible(); }, peerlimits::kScreen));
  // The sheet has gone from over the link (the navigation bar still covers the page's top).
  const QPoint onCanvas = page->mapTo(&display_->canvas(), QPoint(60, 60));
  ASSERT_TRUE(runUntil(
      [&] {
        auto* overlay = engine->overlay();
        return !overlay || !overlay->isVisible() || !overlay->covered().contains(onCanvas);
      },
      peerlimits::kScreen))
      << "the sheet still covers the page";
  const QPoint onClip = page->mapToGlobal(QPoint(60, 60));
  ASSERT_TRUE(testsupport::clickOnScreen(onClip.x(), onClip.y()));
  ASSERT_TRUE(runUntil([&] { return screen_->asset != nullptr; }, peerlimits::kScreen))
      << "page " << screen_->webView->url() << ", resolver error "
      << (screen_->error ? screen_->error->description() : "none");
  EXPECT_EQ(screen_->webViewUrl, site.url("/watch?v=") + kVideoId);
  EXPECT_EQ(screen_->asset->id(), kVideoId);
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::streaming);
  EXPECT_EQ(renderer->delegate(), std::static_pointer_cast<BARenderDelegate>(screen_));

  ASSERT_TRUE(runUntil([&] { return screen_->rendererState == BARenderState::playing; }, peerlimits::kPlaying))
      << "renderer state " << static_cast<int>(renderer->state()) << ", stream host requests "
      << host.requests().size();
  EXPECT_FALSE(screen_->progressBar->isHidden());
  EXPECT_FALSE(screen_->pauseButton->isHidden());
  ASSERT_TRUE(runUntil([&] { return screen_->progressSlider->value() >= 2; }, peerlimits::kPlaying))
      << "the position does not move";

  // The relay fetched the site's stream with the page's session cookie.
  auto requests = host.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, kStreamTarget);
    EXPECT_NE(request.cookie.value_or("").find(kSessionCookie), std::string::npos) << request.cookie.value_or("(none)");
  }

  // The injected scripts reached the real page: its video is held by the 'play' listener.
  std::optional<services::ScriptResult> listener;
  screen_->webView->evaluateJavaScript("typeof window.callBack4Video",
                                       [&](services::ScriptResult result) { listener = result; });
  ASSERT_TRUE(runUntil([&] { return listener.has_value(); }, peerlimits::kAnswer));
  EXPECT_EQ(listener->value ? listener->value->asString() : std::nullopt, "function");

  // Stop: the renderer stops, the page is browsed again and no download outlives the playback.
  display_->eventDispatcher().tap(screen_->stopButton->convertPoint(
      {screen_->stopButton->bounds().size.width / 2, screen_->stopButton->bounds().size.height / 2}, nullptr));
  ASSERT_TRUE(runUntil([&] { return screen_->mode == YouTubeViewControllerMode::browsing; }, peerlimits::kState));
  EXPECT_EQ(renderer->state(), BARenderState::stopped);
  EXPECT_TRUE(runUntil([&] { return host.openConnections() == 0; }, peerlimits::kState))
      << host.openConnections() << " stream host connections still open";
}

}  // namespace
