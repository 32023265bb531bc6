/*
 * Drives the site screen over a scripted web engine and checks navigation, video resolution,
 * streaming to renderers and the error views. The fixture installs the engine factory and the test
 * addresses before a test builds the screen, then open() keeps a raw pointer to the engine that
 * the screen's web view made. A followed link starts a resolution against a loopback server,
 * waitForResolution() runs the main queue until it ends, and the menu helpers send the result to a
 * renderer. Test renderers sit in the shared DataModel, where the screen looks them up by id.
 * Timed behaviour is stepped by advancing the main queue, so settle() or advance() has to come
 * between an action and its check.
 */
#include "app/youtube/YouTubeViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/youtube/YouTubeSite.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UiApplication.h"
#include "tests/support/FakeWebEngine.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

using services::FakeWebEngine;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

constexpr const char* kHome = "https://m.site.test/";
constexpr const char* kPlayerPath = "/youtubei/v1/player";
constexpr graphics::Size kPhone{375, 667};

FakeWebEngine::Answer titled(std::string title) {
  FakeWebEngine::Answer answer;
  answer.title = std::move(title);
  return answer;
}
// A load that gets this answer can end only by its timeout.
FakeWebEngine::Answer hanging() {
  FakeWebEngine::Answer answer;
  answer.hangs = true;
  return answer;
}

std::string watchPage(const std::string& id) {
  return std::string(kHome) + "watch?v=" + id;
}

// A renderer that records what it is asked and reports only when the test says so.
class RecordingRenderer : public BARenderControl {
 public:
  RecordingRenderer(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  std::string id() const override { return id_; }
  std::string name() const override { return name_; }
  std::optional<std::string> manufacture() const override { return std::nullopt; }
  std::optional<std::string> modelName() const override { return std::nullopt; }
  std::optional<std::string> modelNumber() const override { return std::nullopt; }
  std::optional<std::string> host() const override { return std::nullopt; }
  std::optional<std::string> localAddress() const override { return std::nullopt; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  bool isReady() const override { return true; }
  bool isLocal() const override { return false; }
  double position() const override { return 0; }
  graphics::Size resolution() const override { return {}; }
  BARenderState state() const override { return state_; }
  std::string protocolInfo() const override { return {}; }
  // Null once the delegate has been destroyed, because the pointer is held weakly.
  std::shared_ptr<BARenderDelegate> delegate() const override { return delegate_.lock(); }
  // The renderer stays in the shared registry after a screen closes, so a strong pointer here
  // would keep that screen alive.
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { delegate_ = delegate; }
  BAMediaItemPtr item() const override { return item_; }
  // Logs the item's id, or "-" for a null item. The state stays as it was: a test has to call
  // report() to make the renderer look as if it had begun to load or play.
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr&) override {
    item_ = item;
    calls.push_back("setItem " + (item ? item->id() : std::string("-")));
  }
  void play() override { calls.push_back("play"); }
  // Unlike play() and pause(), this changes the state at once, but without telling the delegate,
  // so the screen hears of it only through a later report().
  void stop() override {
    state_ = BARenderState::stopped;
    calls.push_back("stop");
  }
  void pause() override { calls.push_back("pause"); }
  // The completion callback is dropped, so whatever the screen does after a seek has to come from
  // a later report(). Fractions are cut: 120.7 is logged as "seek 120".
  void seek(double seconds, std::function<void()>) override { calls.push_back("seek " + std::to_string(int(seconds))); }
  std::shared_ptr<ui::View> view(graphics::Rect) override { return nullptr; }
  void setVolume(int volume) override { calls.push_back("volume " + std::to_string(volume)); }
  int volume() override { return volume_; }
  int maxVolume() override { return 100; }
  void setMute(bool mute) override { calls.push_back(mute ? "mute" : "unmute"); }
  bool mute() override { return false; }

  // A report as the renderer makes it: to its delegate, on the main queue.
  void report(BARenderState state) {
    // The state is stored before the delegate is told, so a delegate that reads state() during the
    // callback sees the new value. Without an item the id passed on is empty.
    state_ = state;
    if (auto listener = delegate_.lock()) listener->stateUpdated(id_, item_ ? item_->id() : "", state, -1);
  }

  // Commands in the order they arrived. Tests clear the log between steps, so that each comparison
  // covers one action.
  std::vector<std::string> calls;
  int volume_ = 40;

 private:
  std::string id_;
  std::string name_;
  std::weak_ptr<BARenderDelegate> delegate_;
  BAMediaItemPtr item_;
  BARenderState state_ = BARenderState::stopped;
};

// The site screen as the home screen pushes it on a phone, over a scripted web engine, with the
// site's player API played by a loopback server.
class YouTubeScreenTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Has to be in place before a screen is built: open() casts the web view's engine to
    // FakeWebEngine, and a screen built earlier would hold another kind.
    services::WebView::setEngineFactory([] { return std::make_shared<FakeWebEngine>(); });
    advancedLogger.shutdown();
    graphics::TextMeasurer::useFixedAdvance();
    // Renderers and the chosen renderer id live in this shared model, so what another test left
    // there would change the menu rows and could start a stream.
    DataModel::resetShared();
    ui::Screen::main().setSize(kPhone);
    // The same clip answers any video id, and the answer carries no id of its own. The id a test
    // finds on the resolved item therefore tells which page it came from. The length of 213
    // seconds comes back later as the maximum of the progress slider.
    api_.route("POST", kPlayerPath, [](const testsupport::FixtureRequest&) {
      return FixtureResponse::text(
          200,
          R"({"videoDetails": {"title": "Clip", "lengthSeconds": "213"}, "streamingData": {"formats": [)"
          R"({"url": "http://127.0.0.1:9/videoplayback", "mimeType": "video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"",)"
          R"( "width": 640, "height": 360, "contentLength": "1000", "audioChannels": 2}]}})",
          "application/json");
    });
    // The player address is known only now, because it contains the port of this fixture's own
    // server.
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{"youtube.mobileURL", kHome},
         {"youtube.domain", "site.test"},
         {"youtube.signInDomain", "signin.test"},
         {"youtube.cookieDomain", "site.test"},
         {"youtube.playerBaseURL", "http://127.0.0.1:" + std::to_string(api_.port())}});
  }

  void TearDown() override {
    // The host lets go of the screen first and the fixture second, so the screen is gone before
    // the engine factory, the configuration and the model are put back.
    host_.close();
    screen_.reset();
    services::WebView::setEngineFactory({});
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    ui::Screen::main().resetForTesting();
    DataModel::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // Opens the screen on the site's home page, which the engine answers.
  void open() {
    screen_ = std::make_shared<YouTubeViewController>();
    host_.show(screen_, kPhone);
    engine_ = dynamic_cast<FakeWebEngine*>(&screen_->webView->engine());
    ASSERT_NE(engine_, nullptr);
    // Scripted before settle() runs the queue, so that the home page's load finds its answer.
    engine_->answer(kHome, titled("Home"));
    host_.settle();
  }

  // The user follows a link on the page; a video page then resolves through the player API.
  void follow(const std::string& url) {
    // The answer is set before the click that asks for it. The method returns without waiting for
    // the resolution, which lets a test look at one still under way or replace it with another.
    engine_->answer(url, titled("Page"));
    engine_->clickLink(url);
    host_.settle();
  }
  void waitForResolution() {
    // The server is reached over a real socket, so the queue is run until the helper reports its
    // end, up to a limit, instead of being advanced by a fixed time. The helper is read again at
    // each poll, since a newer page replaces it. The settle() after that lets the screen's own
    // reaction run.
    ASSERT_TRUE(screen_->helper);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return screen_->helper->finished(); },
                                          peerlimits::seconds(peerlimits::kAnswer)));
    host_.settle();
  }

  // Renderers show up in the menu in the order they are added here, starting at row 1, below this
  // computer.
  std::shared_ptr<RecordingRenderer> addRenderer(const std::string& id, const std::string& name) {
    auto renderer = std::make_shared<RecordingRenderer>(id, name);
    DataModel::shared().devices.push_back(renderer);
    return renderer;
  }

  // Counts over the engine's whole life, so tests take a number before an action and compare the
  // difference. A script that contains the call twice counts once.
  size_t scriptsCalling(const std::string& function) const {
    const auto marker = "functionVideo('" + function + "')";
    return std::count_if(engine_->scripts().begin(), engine_->scripts().end(),
                         [&](const std::string& script) { return script.find(marker) != std::string::npos; });
  }

  // The renderer menu's rows, by title, after a tap on the stream button.
  std::shared_ptr<ui::AlertController> openMenu() {
    host_.tap(screen_->streamButton);
    dispatch::main().advance(0.5);
    host_.settle();
    // Null when nothing is presented or when the presented screen is not an alert, which the
    // callers check.
    return std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
  }
  // Rows count from 0 as shown: this computer, then the renderers or the connection check, then
  // Cancel.
  void choose(const std::shared_ptr<ui::AlertController>& sheet, size_t row) {
    ASSERT_TRUE(sheet);
    ASSERT_LT(row, sheet->actions().size());
    host_.tap(sheet->buttonFor(sheet->actions()[row]));
    dispatch::main().advance(0.5);
    host_.settle();
  }

  HttpFixtureServer api_;
  testsupport::ScreenHost host_;
  std::shared_ptr<YouTubeViewController> screen_;
  // Not owned: it belongs to the web view of screen_ and must not be used once that screen is
  // gone.
  FakeWebEngine* engine_ = nullptr;
};

// A suffix counts only at a dot: m.site.test lies in site.test, evilsite.test does not. The rows
// also accept a leading dot on either side and a trailing dot on the host, while an empty host or
// domain matches nothing.
TEST(YouTubeSiteTest, HostsMatchOnlyExactlyOrAsAProperSuffixIgnoringCase) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  } cases[] = {
      {"site.test", "site.test", true},
      {"m.site.test", "site.test", true},
      {"M.SITE.Test", "site.TEST", true},
      {"a.b.site.test", "site.test", true},
      {"site.test.", "site.test", true},
      {".site.test", "site.test", true},  // a cookie's domain
      {"m.site.test", ".site.test", true},
      {"evilsite.test", "site.test", false},
      {"site.test.evil.net", "site.test", false},
      {"xsite.test", "site.test", false},
      {"test", "site.test", false},
      {".test", "site.test", false},
      {"", "site.test", false},
      {"site.test", "", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"27.0.0.1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " in " + c.domain);
    EXPECT_EQ(youtubesite::hostInDomain(c.host, c.domain), c.matches);
  }
}

TEST_F(YouTubeScreenTest, OpensTheMobileSiteAndFollowsOnlyTheSiteAndItsSignIn) {
  open();
  ASSERT_EQ(engine_->loads().size(), 1u);
  EXPECT_EQ(engine_->loads()[0].url, kHome);
  EXPECT_EQ(engine_->loads()[0].timeoutSeconds, 60.0);
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::browsing);

  // The host alone decides. The site's name in the query of other.example does not help, and
  // about:blank has no host to match.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://m.site.test/feed", true},
      {"https://WWW.Site.Test/watch?v=x", true},
      {"https://accounts.signin.test/login", true},
      {"https://evilsite.test/", false},
      {"https://site.test.evil.net/", false},
      {"https://other.example/?site.test", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(YouTubeViewController::allowsNavigation(c.url), c.allowed);
  }
  // Through the page: a link elsewhere is not followed.
  engine_->answer("https://evilsite.test/", titled("Elsewhere"));
  // The page has an answer ready, so if the screen did let the link through, the load would
  // succeed and the address check below would fail.
  engine_->clickLink("https://evilsite.test/");
  host_.settle();
  EXPECT_EQ(screen_->webView->url(), kHome);
}

TEST_F(YouTubeScreenTest, EachPageUrlIsResolvedAndOnlyTheNewestResolutionCounts) {
  open();
  // The home page itself has no video: code 2, no item.
  waitForResolution();
  EXPECT_FALSE(screen_->asset);
  ASSERT_TRUE(screen_->error);
  EXPECT_TRUE(screen_->error->is(YouTubeHelperError::noVideoId));

  // Two video pages in a row: the first resolution is cancelled and its end ignored.
  follow(watchPage("FirstVideo1"));
  // Keeps the first helper alive after the screen has replaced it, so that its cancelled state can
  // still be read.
  auto first = screen_->helper;
  ASSERT_TRUE(first);
  follow(watchPage("SecondVide2"));
  EXPECT_TRUE(first->cancelled());
  EXPECT_NE(screen_->helper, first);
  EXPECT_EQ(screen_->helper->videoId(), "SecondVide2");
  EXPECT_EQ(screen_->webViewUrl, watchPage("SecondVide2"));
  waitForResolution();
  ASSERT_TRUE(screen_->asset);
  // Both pages would get the same clip from the server, so the id is what shows that the second
  // resolution won.
  EXPECT_EQ(screen_->asset->id(), "SecondVide2");
  // The noVideoId error left by the home page has to be cleared by the later success.
  EXPECT_FALSE(screen_->error);
  // No renderer chosen: the item is only kept.
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::browsing);
}

TEST_F(YouTubeScreenTest, InStreamingModeTheTimerPausesThePageVideoEverySecond) {
  open();
  screen_->enterStreamingMode();
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_NE(std::find(engine_->scripts().begin(), engine_->scripts().end(), YouTubeViewController::streamingModeScript),
            engine_->scripts().end());
  const auto before = scriptsCalling("pause");
  // The steps add up to 0.99, 1.01 and 3.01 seconds: the first stops short of a tick, the second
  // crosses one, and the third crosses two more, hence before + 3.
  dispatch::main().advance(0.99);
  EXPECT_EQ(scriptsCalling("pause"), before) << "not before a second";
  dispatch::main().advance(0.02);
  EXPECT_EQ(scriptsCalling("pause"), before + 1);
  dispatch::main().advance(2.0);
  EXPECT_EQ(scriptsCalling("pause"), before + 3);

  screen_->enterBrowsingMode();
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  const auto browsing = scriptsCalling("pause");
  dispatch::main().advance(3.0);
  EXPECT_EQ(scriptsCalling("pause"), browsing) << "browsing leaves the page's video alone";

  // The timer ends with the screen.
  std::weak_ptr<YouTubeViewController> weak = screen_;
  // Host and fixture hold the strong references the test knows of. With both dropped, a timer that
  // still owned the screen would keep the weak pointer from expiring.
  host_.close();
  screen_.reset();
  dispatch::main().advance(2.0);
  EXPECT_TRUE(weak.expired());
}

// A page that no longer shows (covered, or closed but kept by the tablet form's home until the site
// opens again) wakes nothing; shown again, it keeps the page's video paused while it streams.
TEST_F(YouTubeScreenTest, ThePagesTimerRunsOnlyWhileThePageShows) {
  open();
  screen_->enterStreamingMode();
  dispatch::main().advance(1.0);
  host_.navigation->push(std::make_shared<ui::ViewController>(), false);
  host_.settle();
  const auto pauses = scriptsCalling("pause");
  // Counting the timers of the whole queue is stricter than counting scripts: a timer that fired
  // and then decided to do nothing would also fail the check.
  const auto timers = dispatch::main().timersFired();
  dispatch::main().advance(5.0);
  EXPECT_EQ(dispatch::main().timersFired(), timers) << "nothing fires while another screen covers the page";
  EXPECT_EQ(scriptsCalling("pause"), pauses);

  host_.navigation->pop(false);
  host_.settle();
  // The extra hundredth carries the clock past the second tick of a timer that starts again when
  // the page shows.
  dispatch::main().advance(2.01);
  EXPECT_EQ(scriptsCalling("pause"), pauses + 2) << "shown again, the page's video is kept paused every second";
}

TEST_F(YouTubeScreenTest, MenuRowsAreBoundToRendererIdsAndAResolvedPageStreamsToTheChoice) {
  // Two renderers with one name: only the id tells them apart.
  auto kitchen = addRenderer("uuid:kitchen", "Living TV");
  auto living = addRenderer("uuid:living", "Living TV");
  open();
  follow(watchPage("StreamMe123"));
  waitForResolution();
  ASSERT_TRUE(screen_->asset);

  auto sheet = openMenu();
  ASSERT_TRUE(sheet);
  std::vector<std::string> titles;
  for (const auto& action : sheet->actions()) titles.push_back(action->title().value_or(""));
  EXPECT_EQ(titles,
            (std::vector<std::string>{foundation::DeviceInfo::deviceName(), "Living TV", "Living TV", "Cancel"}))
      << "with renderers there is no connection check";
  // Row 0 is this computer, row 1 the kitchen and row 2 the living room, although rows 1 and 2
  // read the same.
  choose(sheet, 2);
  EXPECT_EQ(DataModel::shared().curRendererId, "uuid:living");
  EXPECT_TRUE(kitchen->calls.empty());
  EXPECT_EQ(living->calls, (std::vector<std::string>{"stop", "setItem StreamMe123"}));
  // From here on report() reaches the screen, which the rest of the test depends on.
  EXPECT_EQ(living->delegate(), std::static_pointer_cast<BARenderDelegate>(screen_));
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::streaming);
  EXPECT_TRUE(screen_->stopButton->isEnabled());

  // The renderer's reports drive the controls.
  struct Row {
    // Play and pause take turns in one place: pause shows only while playing, and play is shown
    // but disabled unless paused. Progress stays visible from loading to pause and goes away on an
    // error or a stop.
    BARenderState state;
    bool playShown, playEnabled, pauseShown, progressShown;
  } rows[] = {
      {BARenderState::loading, true, false, false, true},  {BARenderState::playing, false, false, true, true},
      {BARenderState::paused, true, true, false, true},    {BARenderState::fileError, true, false, false, false},
      {BARenderState::stopped, true, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.state));
    living->report(row.state);
    host_.settle();
    EXPECT_EQ(!screen_->playButton->isHidden(), row.playShown);
    EXPECT_EQ(screen_->playButton->isEnabled(), row.playEnabled);
    EXPECT_EQ(!screen_->pauseButton->isHidden(), row.pauseShown);
    EXPECT_EQ(!screen_->progressBar->isHidden(), row.progressShown);
  }

  // The same renderer again is not stopped first; the item starts over on it.
  living->calls.clear();
  // Choosing the renderer already in use logs the same two calls as the first time, a stop and
  // then the item.
  choose(openMenu(), 2);
  EXPECT_EQ(living->calls, (std::vector<std::string>{"stop", "setItem StreamMe123"}));

  // Play and pause go to the renderer by the state it reported.
  living->report(BARenderState::playing);
  living->calls.clear();
  host_.tap(screen_->pauseButton);
  // The recording renderer's pause() changes no state, so without this report the play button
  // would stay hidden and the next tap would have nothing to hit.
  living->report(BARenderState::paused);
  host_.settle();
  host_.tap(screen_->playButton);
  EXPECT_EQ(living->calls, (std::vector<std::string>{"pause", "play"}));

  // A seek waits for the slider to rest 0.1 s, then disables it until the renderer answers.
  living->report(BARenderState::playing);
  host_.settle();
  // The range stays at zero until the first position report brings in the duration.
  EXPECT_EQ(screen_->progressSlider->maximumValue(), 0.0);
  screen_->positionChanged(30);
  EXPECT_EQ(screen_->progressSlider->maximumValue(), 213.0) << "the item's duration";
  living->calls.clear();
  // Two moves in quick succession: the value 100 is replaced before the wait ends, so just 120 is
  // sent. At 0.05 s nothing has gone out, at 0.15 s the seek has.
  screen_->progressSlider->setValue(100);
  screen_->progressSliderValueChanged();
  screen_->progressSlider->setValue(120);
  screen_->progressSliderValueChanged();
  dispatch::main().advance(0.05);
  EXPECT_TRUE(living->calls.empty());
  dispatch::main().advance(0.1);
  EXPECT_EQ(living->calls, (std::vector<std::string>{"seek 120"}));
  EXPECT_FALSE(screen_->progressSlider->isEnabled());
  living->report(BARenderState::playing);
  EXPECT_TRUE(screen_->progressSlider->isEnabled());

  // Once the renderer left the registry, the controls act on the page's own video.
  std::erase(DataModel::shared().devices, living);
  living->calls.clear();
  const auto plays = scriptsCalling("play");
  // Called directly because the last report was "playing", which hides the play button from a tap.
  screen_->playButtonDidTap();
  EXPECT_EQ(scriptsCalling("play"), plays + 1);
  EXPECT_TRUE(living->calls.empty());
}

TEST_F(YouTubeScreenTest, ChoosingThisComputerStopsTheStreamAndThePagePlaysItself) {
  auto tv = addRenderer("uuid:tv", "TV");
  DataModel::shared().curRendererId = "uuid:tv";  // chosen on an earlier visit
  open();
  follow(watchPage("PlayHere123"));
  waitForResolution();
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::streaming) << "a resolved page goes to the chosen renderer";
  ASSERT_EQ(tv->calls, (std::vector<std::string>{"stop", "setItem PlayHere123"}));

  tv->calls.clear();
  const auto plays = scriptsCalling("play");
  // Row 0 is this computer. The renderer gets a stop and no new item, and the page's own video is
  // started instead.
  choose(openMenu(), 0);
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(screen_->mode, YouTubeViewControllerMode::browsing);
  EXPECT_EQ(DataModel::shared().curRendererId, foundation::DeviceInfo::deviceName());
  EXPECT_EQ(scriptsCalling("play"), plays + 1);

  // With no renderer in the registry the menu offers the connection check.
  DataModel::shared().devices.clear();
  auto sheet = openMenu();
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(sheet->actions()[1]->title(), localizedString("check_connection"));
  // Row 2 is Cancel, which closes the sheet before the fixture takes the screen down.
  choose(sheet, 2);
}

TEST_F(YouTubeScreenTest, AFirstLoadThatTimesOutShowsTheNetworkProblem) {
  // Built by hand instead of with open(), which would script a home page that answers.
  screen_ = std::make_shared<YouTubeViewController>();
  host_.show(screen_, kPhone);
  engine_ = dynamic_cast<FakeWebEngine*>(&screen_->webView->engine());
  ASSERT_NE(engine_, nullptr);
  EXPECT_TRUE(screen_->networkProblemView->isHidden());
  // The home page never answers.
  engine_->answer(kHome, hanging());
  screen_->webView->load({kHome, YouTubeViewController::kPageTimeoutSeconds});
  host_.settle();
  // One second past the limit, so the timeout has certainly fired.
  dispatch::main().advance(YouTubeViewController::kPageTimeoutSeconds + 1);
  host_.settle();
  EXPECT_FALSE(screen_->networkProblemView->isHidden());
  EXPECT_TRUE(screen_->webView->isHidden());
  EXPECT_FALSE(screen_->networkProblemTitleLabel->text().empty());
}

}  // namespace

namespace {

TEST_F(YouTubeScreenTest, TheInfoAlertIsOnlyForTheResolutionsOwnVerdictsOnTheVideo) {
  struct Case {
    const char* name;
    YouTubeHelperError error;
    bool alert;
  };
  // A transfer error of kind 3 has to stay silent while the resolution's own code 3 raises the
  // alert, so the number alone cannot decide: the error's domain counts too.
  const Case cases[] = {
      {"no playable stream", YouTubeHelperError::make(YouTubeHelperError::unusableAnswer), true},
      {"own code 3", {YouTubeHelperError::kDomain, 3, ""}, true},
      {"no video id", YouTubeHelperError::make(YouTubeHelperError::noVideoId), false},
      {"transfer cancelled (kind 3)", YouTubeHelperError::transfer({net::TransportError::Kind::cancelled, "x"}), false},
      {"transfer failed (kind 4)", YouTubeHelperError::transfer({net::TransportError::Kind::other, "x"}), false},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no item to stream, startStreaming() has to fall back on the stored error. Both are set
    // by hand, so no resolution needs to run for a row.
    screen_->asset = nullptr;
    screen_->error = c.error;
    screen_->startStreaming();
    dispatch::main().advance(0.5);
    host_.settle();
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
    if (!c.alert) {
      EXPECT_FALSE(alert);
      continue;
    }
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), localizedString("Info"));
    ASSERT_EQ(alert->actions().size(), 1u);
    // Closes the alert and checks that it is gone. Otherwise the next row, which may expect none,
    // would find this one still presented.
    host_.tap(alert->buttonFor(alert->actions()[0]));
    dispatch::main().advance(0.5);
    host_.settle();
    ASSERT_FALSE(host_.navigation->presentedViewController());
  }
}

}  // namespace
