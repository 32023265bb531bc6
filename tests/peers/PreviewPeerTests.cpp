#include "app/playback/PreviewViewController.h"

#include "app/Views/BMTabBarController.h"
#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/VolumeView.h"
#include "app/browse/CollectionViewController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/SelectableViewController.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DataModel.h"
#include "app/model/LogoItem.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/playback/VideoViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/DisplayModeManager.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/UPnPControlPoint.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Toolbar.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/ScreenHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PeerNetwork;
using Answer = SSDPDevice::ActionAnswer;

constexpr graphics::Size kPhone{375, 667};
constexpr const char* kRendererName = "Preview TV";
// Discovery's start delay, gmediarender's answer delay and its description fetch.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// The library lists the Videos folder and makes the tiles on background queues.
constexpr double kGridLimit = peerlimits::seconds(peerlimits::kScreen);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches the URL and builds its pipeline; it says STOPPED meanwhile.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
// Pause, play, stop, seek and volume reach the device with the next action it answers.
constexpr double kDeviceLimit = peerlimits::seconds(peerlimits::kState);
// A small clip converted to H.264/AAC at the low quality's size.
constexpr double kConvertLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr double kDevicePoll = 0.25;
// Long enough that pause, play, a forward seek and the volume steps happen before it ends.
constexpr int kClipSeconds = 40;
// Short of the length above which a TV shows the logo while a video is converted.
constexpr int kConvertedSeconds = 8;
static_assert(kConvertedSeconds < VideoViewController::logoMinimumDuration);
constexpr int kLogoSeconds = 12;
static_assert(kLogoSeconds > VideoViewController::logoMinimumDuration);
// gmediarender reports whole seconds and its fake sinks play in real time.
constexpr double kSeekTolerance = 3.0;

// H.264 with 8-bit 4:2:0 pixels, which Auto sends to a TV as it is in an MP4 (or in a container
// the TV's sink list names); the container follows the file's extension. Other pixels ("yuv444p")
// make a clip no TV can be expected to decode.
std::vector<std::string> clipArguments(int seconds, const std::string& pixels = "yuv420p") {
  const auto length = std::to_string(seconds);
  return {"-f",        "lavfi", "-i",        "testsrc=size=160x120:rate=10:duration=" + length,  //
          "-f",        "lavfi", "-i",        "sine=frequency=440:duration=" + length,            //
          "-shortest", "-c:v",  "libx264",   "-pix_fmt",
          pixels,      "-c:a",  "libmp3lame"};
}

// "0:00:12" or "00:00:12.345" in seconds; absent for anything else (NOT_IMPLEMENTED, empty).
std::optional<double> seconds(const std::string& text) {
  int hours = 0;
  int minutes = 0;
  double rest = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &rest) != 3) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + rest;
}

// The playback screen against gmediarender: the outer run starts the renderer in a peer namespace;
// the copy inside the app namespace finds it by discovery, opens the phone's library screen over a
// Videos folder made with ffmpeg, opens a video from the Videos tab's grid and drives the playback
// screen with touches. What the renderer does is read from its own UPnP answers. Peers answer in
// real time, so the copy runs the main queue on the real clock with bounded waits.
class PreviewPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    advancedLogger.shutdown();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    ui::Screen::main().setSize(kPhone);
    DisplayModeManager::resetShared();
    DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });
    DataModel::resetShared();
    SettingsManager::resetShared();
    URLHelper::clearServedItems();
    registerMainStoryboard();
    registerMediaListCellNibs();
    registerMediaGridCellNibs();
    fs::create_directories(root_ / "Pictures");
    fs::create_directories(root_ / "Videos");
    media::PhotoLibrary::shared()->setFolders({root_ / "Pictures", root_ / "Videos"});
    media::MusicLibrary::shared().setFolder(root_ / "Music");
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      host_.close();
      gallery_.reset();
      UPnPControlPoint::shared()->stop(true);
      LocalHTTPServer::shared().stopServer();
      // Thumbnails and lists are made on background queues; none may outlive the test.
      EXPECT_TRUE(dispatch::global().waitUntilIdle(kGridLimit));
      dispatch::main().runUntilIdle();
      media::PhotoLibrary::shared()->setFolders({});
      media::MusicLibrary::shared().setFolder({});
      ui::Storyboard::removeAllForTesting();
      ui::NibRegistry::removeAllForTesting();
      ui::Screen::main().resetForTesting();
      DataModel::resetShared();
      SettingsManager::resetShared();
      DisplayModeManager::resetShared();
      URLHelper::clearServedItems();
      advancedLogger.shutdown();
    }
    AppTest::TearDown();
  }

  // Outer run: gmediarender, then the current test inside the app namespace.
  void runWithRenderer(std::chrono::milliseconds limit) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer(kRendererName, peertest::lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp(
        {{"rendererId", "uuid:" + renderer.uuid}, {"rendererLog", renderer.process->logFile().string()}}, limit);
  }

  bool waitFor(const std::function<bool()>& condition, double limit) {
    return dispatch::main().runUntil(
        [&] {
          if (host_.window) host_.window->layoutIfNeeded();
          return condition();
        },
        limit);
  }

  // Lets the real clock run for `limit` seconds with the main queue going.
  void runFor(double limit) {
    bool waited = false;
    dispatch::main().after(limit, [&] { waited = true; });
    dispatch::main().runUntil([&] { return waited; }, limit + 1.0);
    host_.settle();
  }

  // Inside: discovery finds gmediarender and puts its renderer in the registry.
  bool discoverRenderer() {
    LocalHTTPServer::shared().startServer();
    UPnPControlPoint::shared()->onActive();
    const auto id = PeerNetwork::appValue("rendererId");
    if (!waitFor(
            [&] {
              for (const auto& renderer : DataModel::shared().renderers()) {
                if (renderer && renderer->id() == id) renderer_ = std::dynamic_pointer_cast<UPnPRenderer>(renderer);
              }
              return renderer_ != nullptr;
            },
            kFoundLimit)) {
      ADD_FAILURE() << "discovery never listed gmediarender (" << id << ")";
      return false;
    }
    return true;
  }

  // --- The device's own answers ---

  std::optional<Answer> act(const std::string& service, const std::string& action,
                            SSDPDevice::ActionArguments arguments = {{"InstanceID", "0"}}) {
    std::optional<Answer> answer;
    renderer_->device()->postAction(service, action, arguments, [&](const Answer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    return answer;
  }

  static std::string field(const std::optional<Answer>& answer, const std::string& key) {
    if (!answer) return "(no answer)";
    auto found = answer->find(key);
    return found == answer->end() ? "(missing)" : found->second;
  }

  std::string transportState() { return field(act("AVTransport", "GetTransportInfo"), "CurrentTransportState"); }

  std::optional<double> devicePosition() { return seconds(field(act("AVTransport", "GetPositionInfo"), "RelTime")); }

  std::string uriOnDevice() { return field(act("AVTransport", "GetMediaInfo"), "CurrentURI"); }

  // What the device was last given: the served-item entry named by the path of its current URI.
  std::optional<URLHelper::ServedEntry> entryOnDevice() {
    auto url = foundation::Url::parse(uriOnDevice());
    if (!url) return std::nullopt;
    return URLHelper::servedItem(std::string(url->path()));
  }

  // The URIs the device was given from `offset` of its log on, in order.
  static std::vector<std::string> urisGiven(size_t offset) {
    const auto log = testsupport::readFile(PeerNetwork::appValue("rendererLog"));
    constexpr std::string_view marker = "Set uri to '";
    std::vector<std::string> uris;
    for (auto at = log.find(marker, offset); at != std::string::npos; at = log.find(marker, at)) {
      at += marker.size();
      uris.push_back(log.substr(at, log.find('\'', at) - at));
    }
    return uris;
  }

  static std::size_t peerLogSize() { return testsupport::readFile(PeerNetwork::appValue("rendererLog")).size(); }

  // A GET of `url` from another thread while this one runs the main queue, as the device's is.
  net::HttpResponse fetch(const std::string& url) {
    std::atomic<bool> done{false};
    net::HttpResponse response;
    std::thread client([&] {
      net::HttpRequest request("GET", url);
      request.timeoutSeconds = kActionLimit;
      response = net::HttpClient::send(request);
      done = true;
    });
    dispatch::main().runUntil([&] { return done.load(); }, kActionLimit + 5.0);
    client.join();
    return response;
  }

  // Asks the device until `done` holds for its answers, at most `limit` seconds; the last
  // transport state for failure messages.
  bool waitForDevice(const std::function<bool(const std::string& state)>& done, double limit, std::string& lastState) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    do {
      lastState = transportState();
      if (done(lastState)) return true;
      runFor(kDevicePoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  bool waitForDeviceState(const std::string& wanted, double limit, std::string& lastState) {
    return waitForDevice([&](const std::string& state) { return state == wanted; }, limit, lastState);
  }

  // --- The library screen, as the user opens a video ---

  void openGallery() {
    gallery_ = ui::Storyboard::named("Main")->instantiateViewController<LocalGalleryViewController>(
        LocalGalleryViewController::sceneIdentifier);
    ASSERT_TRUE(gallery_);
    host_.show(gallery_, kPhone);
  }

  std::shared_ptr<CollectionViewController> grid() {
    auto tabs = gallery_->tabController.lock();
    const auto index = static_cast<size_t>(gallery_->currentIndex());
    if (!tabs || index >= tabs->viewControllers().size()) return nullptr;
    auto page = std::dynamic_pointer_cast<SelectableViewController>(tabs->viewControllers()[index]);
    return page ? std::dynamic_pointer_cast<CollectionViewController>(page->contentViewController) : nullptr;
  }

  // Opens the tab list with a tap on the tab line and taps the Videos row.
  void chooseVideosTab() {
    // The tab line shows once the library has loaded and the tabs are built.
    ASSERT_TRUE(waitFor(
        [&] {
          auto line = gallery_->bmTabBar.lock();
          return line && !line->isHidden() && gallery_->bMTabBarController->getItems().size() >= 2;
        },
        kGridLimit))
        << "the library never showed its tabs";
    host_.tap(gallery_->bmTabBar.lock());
    runFor(LocalGalleryViewController::slideDuration + 0.1);
    ASSERT_TRUE(gallery_->isTabListOpen());
    auto rows = gallery_->bMTabBarController->tableView.lock();
    ASSERT_TRUE(rows);
    ASSERT_GE(gallery_->bMTabBarController->getItems().size(), 2u);
    ASSERT_EQ(gallery_->bMTabBarController->getItems()[1].text, "Videos");
    host_.tap(rows->cellForRow({0, 1}));
    runFor(LocalGalleryViewController::slideDuration + 0.1);
  }

  // The grid's tile of the video named `fileName`, once the grid lists `count` videos.
  ui::ViewPtr tileOf(const std::string& fileName, int count) {
    std::optional<ui::IndexPath> found;
    std::string seen;
    const bool listed = waitFor(
        [&] {
          auto shown = grid();
          if (!shown || !shown->node) return false;
          auto view = shown->collectionView();
          int total = 0;
          found.reset();
          seen.clear();
          for (int section = 0; section < view->numberOfSections(); ++section) {
            for (int item = 0; item < view->numberOfItems(section); ++item) {
              ++total;
              const auto& children = shown->node->children;
              MediaNodePtr node;
              if (shown->isGroup) {
                if (static_cast<size_t>(section) < children.size() &&
                    static_cast<size_t>(item) < children[static_cast<size_t>(section)]->children.size())
                  node = children[static_cast<size_t>(section)]->children[static_cast<size_t>(item)];
              } else if (static_cast<size_t>(item) < children.size()) {
                node = children[static_cast<size_t>(item)];
              }
              if (node && node->item) seen += node->item->title() + " ";
              if (node && node->item && node->item->title() == fileName) found = ui::IndexPath{section, item};
            }
          }
          return total == count && found.has_value();
        },
        kGridLimit);
    if (!listed) {
      ADD_FAILURE() << "the Videos grid never showed " << count << " videos with " << fileName
                    << "; it shows: " << seen;
      return nullptr;
    }
    return grid()->collectionView()->cellForItem(*found);
  }

  // The playback screen presented over the library, once a tile opened it.
  std::shared_ptr<PreviewViewController> presentedScreen() {
    std::shared_ptr<PreviewViewController> screen;
    waitFor(
        [&] {
          for (ui::ViewControllerPtr shown = host_.navigation; shown; shown = shown->presentedViewController()) {
            auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(shown);
            if (auto top = navigation
                               ? std::dynamic_pointer_cast<PreviewViewController>(navigation->topViewController())
                               : nullptr)
              screen = top;
          }
          return screen && screen->isShown();
        },
        5.0);
    return screen;
  }

  // Opens the library on the Videos tab and taps the tile of `fileName` (`count` videos listed).
  std::shared_ptr<PreviewViewController> openVideo(const std::string& fileName, int count) {
    openGallery();
    if (!gallery_) return nullptr;
    chooseVideosTab();
    auto tile = tileOf(fileName, count);
    if (!tile) return nullptr;
    host_.tap(tile);
    auto screen = presentedScreen();
    EXPECT_TRUE(screen) << "the tile opened no playback screen";
    if (screen) {
      auto page = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage());
      EXPECT_TRUE(page) << "the screen shows no video page";
      EXPECT_EQ(page ? page->node()->item->title() : "", fileName);
    }
    return screen;
  }

  // The toolbar's view of one of the screen's items.
  static ui::ViewPtr toolbarView(PreviewViewController& screen, const ui::BarButtonItemPtr& item) {
    auto navigation = screen.navigationController();
    if (!navigation) return nullptr;
    const auto& toolbar = *navigation->toolbar();
    for (size_t i = 0; i < toolbar.items().size() && i < toolbar.itemViews().size(); ++i) {
      if (toolbar.items()[i] == item) return toolbar.itemViews()[i];
    }
    return nullptr;
  }

  // The play-to button, then the sheet's row of gmediarender.
  void chooseRendererInSheet(PreviewViewController& screen) {
    host_.tap(toolbarView(screen, screen.playToButton));
    std::shared_ptr<ui::AlertController> sheet;
    ASSERT_TRUE(waitFor(
        [&] {
          sheet = std::dynamic_pointer_cast<ui::AlertController>(screen.presentedViewController());
          return sheet && sheet->isShown();
        },
        5.0))
        << "the play-to button showed no sheet";
    runFor(0.5);  // the sheet slides in
    std::vector<std::string> titles;
    ui::AlertActionPtr row;
    for (const auto& action : sheet->actions()) {
      titles.push_back(action->title().value_or(""));
      if (action->title() == kRendererName) row = action;
    }
    ASSERT_TRUE(row) << "the sheet has no row for the renderer";
    EXPECT_EQ(titles, (std::vector<std::string>{foundation::DeviceInfo::deviceName(), kRendererName,
                                                localizedString("Cancel")}));
    auto button = sheet->buttonFor(row);
    ASSERT_TRUE(button);
    const auto frame = button->convertRect(button->bounds(), nullptr);
    host_.touches->tap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
    host_.settle();
    EXPECT_TRUE(waitFor([&] { return !screen.presentedViewController(); }, kGridLimit)) << "the sheet stayed";
    EXPECT_EQ(DataModel::shared().curRendererId, renderer_->id());
  }

  void makeClip(const std::string& name, int seconds, const std::string& pixels = "yuv420p") {
    auto arguments = clipArguments(seconds, pixels);
    arguments.push_back((root_ / "Videos" / name).string());
    ASSERT_TRUE(testsupport::runFfmpeg(arguments)) << "ffmpeg could not make " << name;
  }

  testsupport::ScreenHost host_;
  std::shared_ptr<LocalGalleryViewController> gallery_;
  UPnPRendererPtr renderer_;
};

// A video of the library, opened from the Videos grid, plays on gmediarender chosen in the play-to
// sheet; the toolbar pauses and plays it, the position slider seeks it, the volume pop-up sets the
// device's volume and mute, next stops it and the play button starts the next video, and leaving
// the screen stops the device. Each step is checked in the device's own answers.
TEST_F(PreviewPeerTest, PlaysALibraryVideoOnTheChosenRendererWithTheScreensControls) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);
  ASSERT_NO_FATAL_FAILURE(makeClip("first.mp4", kClipSeconds));
  ASSERT_NO_FATAL_FAILURE(makeClip("second.mp4", kClipSeconds));
  // The clips play as they are: the settings leave the decision to the file.
  SettingsManager::shared().currentSettings->transcoding = Transcoding::auto_;
  ASSERT_TRUE(discoverRenderer());
  auto screen = openVideo("first.mp4", 2);
  ASSERT_TRUE(screen);
  auto page = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage());
  ASSERT_TRUE(page);
  ASSERT_EQ(screen->playlist.size(), 2u) << "the grid hands the screen all its videos";
  const auto first = page->node()->item;
  std::string state;

  {
    SCOPED_TRACE("choose the renderer: it plays the video from the app's server");
    ASSERT_NO_FATAL_FAILURE(chooseRendererInSheet(*screen));
    ASSERT_TRUE(waitForDeviceState("PLAYING", kPlayingLimit, state)) << "the device says " << state;
    auto entry = entryOnDevice();
    ASSERT_TRUE(entry) << "the device holds a URI the app never served";
    EXPECT_EQ(entry->item, first);
    EXPECT_EQ(entry->option->transcoding, Transcoding::off);
    EXPECT_EQ(page->renderer(), renderer_);
    ASSERT_TRUE(waitFor([&] { return screen->isListPlaying() && !screen->progressView->isHidden(); }, kDeviceLimit))
        << "the screen never learnt that the device plays";
    // A video of this computer offers conversion on a network renderer; it played as it is.
    EXPECT_FALSE(screen->transcodeView->isHidden());
    EXPECT_FALSE(screen->transcodeSwitch->isOn());
    EXPECT_EQ(screen->durationLabel->text(), formatPlaybackTime(kClipSeconds));
  }

  {
    SCOPED_TRACE("pause and play from the toolbar");
    host_.tap(toolbarView(*screen, screen->playOrPauseButton));
    EXPECT_TRUE(waitForDeviceState("PAUSED_PLAYBACK", kDeviceLimit, state)) << "the device says " << state;
    // The page learns of the pause from the device's answer; play acts on what it knows.
    ASSERT_TRUE(waitFor([&] { return renderer_->state() == BARenderState::paused; }, kDeviceLimit));
    EXPECT_FALSE(screen->isListPlaying());
    host_.tap(toolbarView(*screen, screen->playOrPauseButton));
    EXPECT_TRUE(waitForDeviceState("PLAYING", kDeviceLimit, state)) << "the device says " << state;
    EXPECT_TRUE(waitFor([&] { return renderer_->state() == BARenderState::playing; }, kDeviceLimit));
    EXPECT_TRUE(screen->isListPlaying());
    // gmediarender says PLAYING at once but drops a seek until its pipeline runs again: the
    // position moving on shows that it does.
    const auto resumed = devicePosition();
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(waitForDevice(
        [&](const std::string&) {
          const auto now = devicePosition();
          return now && *now > *resumed;
        },
        kDeviceLimit, state))
        << "the device does not play on";
  }

  {
    SCOPED_TRACE("seek with the position slider");
    auto before = devicePosition();
    ASSERT_TRUE(before);
    auto slider = screen->progressSlider();
    ASSERT_EQ(slider->maximumValue(), kClipSeconds);
    const auto bounds = slider->bounds();
    const auto track = slider->trackRect(bounds);
    const auto thumb = slider->thumbRect(bounds, track, slider->value());
    // Drag the thumb to three quarters of the track: far ahead of where playing alone gets.
    const double targetX = track.origin.x + track.size.width * 0.75;
    const auto dragged = std::chrono::steady_clock::now();
    const int touch = host_.touches->touchDown(
        slider->convertPoint({thumb.origin.x + thumb.size.width / 2, bounds.size.height / 2}, nullptr));
    host_.touches->touchMove(touch,
                             slider->convertPoint({(thumb.origin.x + targetX) / 2, bounds.size.height / 2}, nullptr));
    host_.touches->touchMove(touch, slider->convertPoint({targetX, bounds.size.height / 2}, nullptr));
    host_.touches->touchUp(touch, slider->convertPoint({targetX, bounds.size.height / 2}, nullptr));
    const double target = slider->value();
    host_.settle();
    ASSERT_GT(target, *before + 10) << "the drag moved the slider too little";
    std::optional<double> after;
    EXPECT_TRUE(waitForDevice(
        [&](const std::string&) {
          after = devicePosition();
          return after && *after >= target - 1.0;
        },
        kDeviceLimit, state))
        << "the device stands at " << after.value_or(-1) << " s, the slider at " << target;
    // Past the target by no more than playing on since the drag: a position read late on a loaded
    // machine stands that much further on.
    const double playedSince = std::chrono::duration<double>(std::chrono::steady_clock::now() - dragged).count();
    EXPECT_LE(after.value_or(0), target + kSeekTolerance + playedSince);
    EXPECT_EQ(transportState(), "PLAYING");
  }

  {
    SCOPED_TRACE("volume and mute from the volume pop-up");
    host_.tap(screen->volumnButton);
    auto volume = screen->volumeView;
    ASSERT_TRUE(volume);
    ASSERT_FALSE(volume->isHidden());
    const int shown = volume->value();
    EXPECT_EQ(shown, renderer_->volume());
    ASSERT_GE(shown, 3) << "gmediarender starts loud";
    const auto deviceVolume = [&] {
      return field(act("RenderingControl", "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}), "CurrentVolume");
    };
    // The record sends actions in order: each GetVolume goes out after the SetVolume before it.
    for (int step = 0; step < 3; ++step) host_.tap(volume->decreaseButton);
    EXPECT_EQ(volume->value(), shown - 3);
    EXPECT_EQ(deviceVolume(), std::to_string(shown - 3));
    host_.tap(volume->increaseButton);
    EXPECT_EQ(deviceVolume(), std::to_string(shown - 2));
    host_.tap(volume->muteButton);
    auto mute = field(act("RenderingControl", "GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}}), "CurrentMute");
    EXPECT_TRUE(mute == "1" || peertest::lower(mute) == "true") << mute;
    host_.tap(volume->muteButton);
    mute = field(act("RenderingControl", "GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}}), "CurrentMute");
    EXPECT_TRUE(mute == "0" || peertest::lower(mute) == "false") << mute;
    host_.tap(screen->volumnButton);
    EXPECT_TRUE(volume->isHidden());
  }

  {
    SCOPED_TRACE("next, then play");
    host_.tap(toolbarView(*screen, screen->nextButton));
    auto next = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage());
    ASSERT_TRUE(next);
    ASSERT_NE(next, page);
    EXPECT_EQ(next->node()->item->title(), "second.mp4");
    EXPECT_EQ(screen->currentIndex(), 1);
    EXPECT_TRUE(waitForDeviceState("STOPPED", kDeviceLimit, state)) << "the device says " << state;
    // A video started by the play-to choice plays alone: the next one waits for the play button.
    runFor(VideoViewController::autoStartSeconds + 0.5);
    EXPECT_FALSE(screen->isListPlaying());
    EXPECT_EQ(transportState(), "STOPPED");
    host_.tap(toolbarView(*screen, screen->playOrPauseButton));
    ASSERT_TRUE(waitForDeviceState("PLAYING", kPlayingLimit, state)) << "the device says " << state;
    auto entry = entryOnDevice();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, next->node()->item);
    EXPECT_NE(entry->item, first);
    EXPECT_TRUE(waitFor([&] { return screen->isListPlaying(); }, kDeviceLimit));
  }

  {
    SCOPED_TRACE("leaving the screen stops the device");
    ASSERT_TRUE(screen->navigationController());
    const auto& back = screen->navigationController()->navigationBar()->leftItemViews();
    ASSERT_FALSE(back.empty());
    host_.tap(back.front());
    EXPECT_TRUE(waitForDeviceState("STOPPED", kDeviceLimit, state)) << "the device says " << state;
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    EXPECT_TRUE(waitFor([&] { return !screen->isShown(); }, kGridLimit)) << "the screen stayed";
  }
}

// A video the renderer is not given as it is - one no TV can be expected to decode (H.264 4:4:4; an
// H.264 4:2:0 Matroska file goes as it is to gmediarender, whose sink list names Matroska), or any
// video while the settings ask for conversion - shows the preparation ring and the transcode switch
// on the screen, then plays on gmediarender from the converted file. A longer one puts the logo on
// the TV while it is converted.
TEST_F(PreviewPeerTest, AVideoThatNeedsConversionShowsTheRingThenPlaysTheConvertedFile) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);
  struct Case {
    const char* name;
    const char* file;
    Transcoding setting;
    int seconds;
    bool logoFirst;
    const char* pixels = "yuv444p";
  };
  const Case cases[] = {
      {"a Matroska file of 4:4:4 pixels", "clip.mkv", Transcoding::auto_, kConvertedSeconds, false},
      {"conversion on in the settings", "clip.mp4", Transcoding::on, kConvertedSeconds, false, "yuv420p"},
      {"a longer Matroska file of 4:4:4 pixels", "long.mkv", Transcoding::auto_, kLogoSeconds, true},
  };
  for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(makeClip(c.file, c.seconds, c.pixels));
  ASSERT_TRUE(discoverRenderer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(foundation::AppFolders::documents() / "videos");
    SettingsManager::shared().currentSettings->transcoding = c.setting;
    SettingsManager::shared().currentSettings->videoQuality = Quality::low;
    DataModel::shared().curRendererId.reset();

    auto screen = openVideo(c.file, static_cast<int>(std::size(cases)));
    ASSERT_TRUE(screen);
    auto page = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage());
    ASSERT_TRUE(page);
    const auto item = page->node()->item;
    const auto logStart = peerLogSize();
    ASSERT_NO_FATAL_FAILURE(chooseRendererInSheet(*screen));

    // The ring shows on the page while the video is converted; the transcode switch says so.
    const auto converting = localizedString("converting_please_wait_a_moment");
    bool ringSeen = false;
    bool switchSeen = false;
    const bool converted = waitFor(
        [&] {
          for (const auto& subview : page->view()->subviews()) {
            auto ring = std::dynamic_pointer_cast<ui::ProgressHUD>(subview);
            if (ring && ring->mode() == ui::ProgressHUD::Mode::annularDeterminate && ring->labelText() == converting)
              ringSeen = true;
          }
          if (!screen->transcodeView->isHidden() && screen->transcodeSwitch->isOn()) switchSeen = true;
          return ringSeen && page->convertStoptTime.has_value();
        },
        kConvertLimit);
    ASSERT_TRUE(converted) << "ring seen " << ringSeen << ", conversion ended " << page->convertStoptTime.has_value();
    EXPECT_TRUE(switchSeen) << "the transcode switch never showed on";

    std::string state;
    ASSERT_TRUE(waitForDeviceState("PLAYING", kPlayingLimit, state)) << "the device says " << state;
    // It decodes the converted H.264/AAC and plays on, not just starts.
    std::optional<double> position;
    EXPECT_TRUE(waitForDevice(
        [&](const std::string& now) {
          position = devicePosition();
          return now == "PLAYING" && position && *position >= 2;
        },
        kDeviceLimit, state))
        << "the device says " << state << " at " << position.value_or(-1) << " s";
    auto entry = entryOnDevice();
    ASSERT_TRUE(entry) << "the device holds a URI the app never served";
    EXPECT_EQ(entry->item, item);
    EXPECT_EQ(entry->option->transcoding, Transcoding::on) << "the device plays the original file";
    std::vector<fs::path> made;
    for (const auto& file : fs::directory_iterator(foundation::AppFolders::documents() / "videos"))
      made.push_back(file.path());
    ASSERT_EQ(made.size(), 1u) << "one converted file";
    EXPECT_EQ(made.front().extension(), ".mp4");
    // The device's URL serves the converted file's bytes, not the original's.
    auto served = fetch(uriOnDevice());
    ASSERT_EQ(served.statusCode, 200) << (served.error ? served.error->message : "");
    EXPECT_EQ(served.headers.value("Content-Type"), "video/mp4");
    EXPECT_EQ(served.body.size(), fs::file_size(made.front()));
    EXPECT_NE(served.body.size(), fs::file_size(root_ / "Videos" / c.file));
    // What the TV was given meanwhile: the logo first for a long video, then the converted file.
    std::vector<std::string> kinds;
    for (const auto& uri : urisGiven(logStart)) {
      auto url = foundation::Url::parse(uri);
      auto given = url ? URLHelper::servedItem(std::string(url->path())) : std::nullopt;
      kinds.push_back(!given ? "unknown" : std::dynamic_pointer_cast<LogoItem>(given->item) ? "logo" : "video");
    }
    const std::vector<std::string> expected =
        c.logoFirst ? std::vector<std::string>{"logo", "video"} : std::vector<std::string>{"video"};
    EXPECT_EQ(kinds, expected);
    EXPECT_TRUE(waitFor([&] { return !ui::ProgressHUD::HUDForView(page->view()); }, kDeviceLimit))
        << "the ring stayed while the device plays";

    const auto& back = screen->navigationController()->navigationBar()->leftItemViews();
    ASSERT_FALSE(back.empty());
    host_.tap(back.front());
    EXPECT_TRUE(waitForDeviceState("STOPPED", kDeviceLimit, state)) << "the device says " << state;
    host_.close();
    gallery_.reset();
  }
}

// gmediarender's sink list names Matroska: under Auto an H.264 4:2:0 Matroska file goes to it as
// it is, announced and served as video/x-matroska, with no ring and nothing converted.
TEST_F(PreviewPeerTest, AMatroskaFileTheTvNamesGoesAsItIs) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);
  ASSERT_NO_FATAL_FAILURE(makeClip("plain.mkv", kConvertedSeconds));
  SettingsManager::shared().currentSettings->transcoding = Transcoding::auto_;
  SettingsManager::shared().currentSettings->videoQuality = Quality::low;
  ASSERT_TRUE(discoverRenderer());
  auto screen = openVideo("plain.mkv", 1);
  ASSERT_TRUE(screen);
  auto page = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage());
  ASSERT_TRUE(page);
  ASSERT_NO_FATAL_FAILURE(chooseRendererInSheet(*screen));

  std::string state;
  ASSERT_TRUE(waitForDeviceState("PLAYING", kPlayingLimit, state)) << "the device says " << state;
  auto entry = entryOnDevice();
  ASSERT_TRUE(entry) << "the device holds a URI the app never served";
  ASSERT_NE(entry->option->protocolInfo.find("video/x-matroska"), std::string::npos)
      << "gmediarender names no Matroska: " << entry->option->protocolInfo;
  EXPECT_EQ(entry->option->transcoding, Transcoding::off) << "converted although the TV takes it";
  EXPECT_FALSE(page->convertStartTime.has_value()) << "a conversion ran";
  EXPECT_FALSE(fs::exists(foundation::AppFolders::documents() / "videos") &&
               !fs::is_empty(foundation::AppFolders::documents() / "videos"));
  auto served = fetch(uriOnDevice());
  ASSERT_EQ(served.statusCode, 200) << (served.error ? served.error->message : "");
  EXPECT_EQ(served.headers.value("Content-Type"), "video/x-matroska");
  EXPECT_EQ(served.body.size(), fs::file_size(root_ / "Videos" / "plain.mkv"));

  const auto& back = screen->navigationController()->navigationBar()->leftItemViews();
  ASSERT_FALSE(back.empty());
  host_.tap(back.front());
  EXPECT_TRUE(waitForDeviceState("STOPPED", kDeviceLimit, state)) << "the device says " << state;
  host_.close();
  gallery_.reset();
}

}  // namespace
