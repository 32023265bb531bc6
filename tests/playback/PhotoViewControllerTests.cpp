#include "app/playback/PhotoViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Views/ViewHelpers.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/DataModel.h"
#include "app/model/UPnPItem.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/PageFakes.h"
#include "tests/support/TestSupport.h"

namespace {

using playbacktest::FakeScreen;
using playbacktest::networkRenderer;
using playbacktest::RecordingRenderer;
using playbacktest::upnpRenderer;

constexpr graphics::Size kPhone{375, 667};
// The photo duration the settings start with, plus the page's margin.
constexpr double kSlide = 3 + PhotoViewController::slideShowExtraSeconds;

// A photo of a media server whose preview image the test hands over.
class ServerPhoto : public UPnPItem {
 public:
  using UPnPItem::UPnPItem;
  PictureRequest loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) override {
    previewCompletion = std::move(completion);
    return {};
  }
  ImageCompletion previewCompletion;
};

// A photo of this computer's library, at `path`, whose preview image the test hands over.
class LibraryPhoto : public LocalPHAsset {
 public:
  explicit LibraryPhoto(const std::filesystem::path& path)
      : LocalPHAsset(media::PhotoAsset{"pictures/" + path.filename().string(),
                                       media::PhotoAssetKind::image,
                                       path.string(),
                                       path.filename().string(),
                                       {}},
                     nullptr) {}
  PictureRequest loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) override {
    previewCompletion = std::move(completion);
    return {};
  }
  ImageCompletion previewCompletion;
};

class PhotoPageTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    SettingsManager::resetShared();
    ui::Application::shared().setIdleTimerDisabled(false);
    window_ = ui::Window::make({{0, 0}, kPhone});
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    if (window_) ui::setRootViewController(window_, nullptr);
    page_.reset();
    navigation_.reset();
    window_.reset();
    dispatch::main().runUntilIdle();
    ui::Application::shared().setIdleTimerDisabled(false);
    DataModel::resetShared();
    SettingsManager::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // The page of `item` shown in a navigation controller, as the screen's page view shows it.
  void showPage(const BAMediaItemPtr& item) {
    page_ = PhotoViewController::make();
    page_->setNode(MediaNode::make(item, std::make_shared<fakes::FakeSource>()));
    navigation_ = std::make_shared<ui::NavigationController>(page_);
    ui::setRootViewController(window_, navigation_);
    settle();
  }

  // Hands the item its preview image, the size of the page's image view unless given.
  static void arrive(const BAMediaItem::ImageCompletion& completion, std::optional<graphics::Size> size = {}) {
    ASSERT_TRUE(completion);
    completion(graphics::Image::solid(size.value_or(graphics::Size{375, 667}), {0.3, 0.5, 0.7, 1}, true));
  }
  void arrive(std::optional<graphics::Size> size = {}) {
    auto item = page_->node()->item;
    if (auto server = std::dynamic_pointer_cast<ServerPhoto>(item)) {
      arrive(server->previewCompletion, size);
    } else if (auto library = std::dynamic_pointer_cast<LibraryPhoto>(item)) {
      arrive(library->previewCompletion, size);
    } else {
      arrive(std::static_pointer_cast<fakes::FakeItem>(item)->previewCompletion, size);
    }
    settle();
  }

  void choose(const BARenderControlPtr& renderer) {
    DataModel::shared().devices.push_back(renderer);
    DataModel::shared().curRendererId = renderer->id();
  }

  std::shared_ptr<ui::AlertController> alert() const {
    return std::dynamic_pointer_cast<ui::AlertController>(navigation_->presentedViewController());
  }

  Settings& settings() { return *SettingsManager::shared().currentSettings; }

  ui::WindowPtr window_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::shared_ptr<PhotoViewController> page_;
  std::shared_ptr<FakeScreen> screen_ = std::make_shared<FakeScreen>();
};

// On this computer the slide show moves on the set duration (plus 0.3 s) after the start, which
// comes 0.5 s after activation when the image is there, or 0.3 s after the image arrives.
TEST_F(PhotoPageTest, SlideShowOnThisComputer) {
  struct Case {
    const char* name;
    bool imageFirst;
    double startDelay;
  };
  const Case cases[] = {
      {"image there before activation", true, PhotoViewController::autoStartSeconds},
      {"image arrives after activation", false, PhotoViewController::previewChangeSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen_->finished = 0;
    screen_->listPlaying = true;
    ui::Application::shared().setIdleTimerDisabled(false);
    const auto streamed = SettingsManager::shared().streamingTimes;
    showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
    if (c.imageFirst) arrive();
    page_->activate(screen_);
    EXPECT_EQ(screen_->shownTitle, "beach.jpg");
    EXPECT_TRUE(screen_->controlBarHidden);
    if (!c.imageFirst) {
      dispatch::main().advance(5);
      EXPECT_EQ(screen_->finished, 0) << "nothing starts without the image";
      arrive();
    }
    dispatch::main().advance(c.startDelay + kSlide - 0.01);
    EXPECT_EQ(screen_->finished, 0);
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled()) << "keep screen on is the default";
    dispatch::main().advance(0.01);
    EXPECT_EQ(screen_->finished, 1);
    EXPECT_EQ(SettingsManager::shared().streamingTimes, streamed) << "a photo of this computer shown here";
    page_->deactivate(nullptr, true);
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  }
}

TEST_F(PhotoPageTest, ListPlayOffOrPausedLeavesThePhotoUp) {
  showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
  arrive();
  page_->activate(screen_);
  dispatch::main().advance(30);
  EXPECT_EQ(screen_->finished, 0) << "list play is off";

  screen_->listPlaying = true;
  page_->playOrPause();
  dispatch::main().advance(kSlide - 1);
  page_->pause();
  EXPECT_FALSE(page_->listPlay);
  dispatch::main().advance(30);
  EXPECT_EQ(screen_->finished, 0);

  // The set duration is read when the slide show is armed.
  settings().duration = 7;
  page_->playOrPause();
  dispatch::main().advance(7.29);
  EXPECT_EQ(screen_->finished, 0);
  dispatch::main().advance(0.01);
  EXPECT_EQ(screen_->finished, 1);
}

// With a network renderer the photo goes to it with the visible region, and the slide-show time
// counts from its report that it shows the photo.
TEST_F(PhotoPageTest, NetworkRendererGetsThePhotoAndTimesTheSlideShow) {
  auto tv = networkRenderer("tv");
  choose(tv);
  screen_->listPlaying = true;
  auto photo = fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg");
  showPage(photo);
  arrive();
  const auto streamed = SettingsManager::shared().streamingTimes;
  page_->activate(screen_);
  EXPECT_EQ(page_->renderer(), tv);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  ASSERT_EQ(tv->calls, std::vector<std::string>{"setItem"});
  EXPECT_EQ(tv->item(), photo);
  const auto& option = *tv->options.back();
  EXPECT_EQ(option.outResolution, settings().resolution);
  EXPECT_EQ(option.quality, settings().videoQuality);
  EXPECT_EQ(option.transcoding, settings().transcoding);
  EXPECT_EQ(option.startPoint, (graphics::Point{0, 0}));
  EXPECT_EQ(option.endPoint, (graphics::Point{1, 1}));
  EXPECT_EQ(option.imgOri, graphics::ImageOrientation::up);
  EXPECT_EQ(screen_->status, "Starting playback on TV tv...");
  EXPECT_EQ(tv->delegate().get(), static_cast<BARenderDelegate*>(page_.get()));
  EXPECT_EQ(SettingsManager::shared().streamingTimes, streamed + 1);

  dispatch::main().advance(20);
  EXPECT_EQ(screen_->finished, 0) << "the TV has not shown it yet";
  tv->report(BARenderState::playing);
  EXPECT_TRUE(screen_->startDate) << "streaming to a renderer began";
  dispatch::main().advance(kSlide - 0.01);
  EXPECT_EQ(screen_->finished, 0);
  dispatch::main().advance(0.01);
  EXPECT_EQ(screen_->finished, 1);

  // Leaving without stopping hands the renderer on, still showing the photo.
  page_->deactivate(nullptr, false);
  EXPECT_FALSE(tv->delegate());
  EXPECT_EQ(tv->calls, std::vector<std::string>{"setItem"});
  EXPECT_FALSE(page_->renderer());
}

// A photo whose file the user deleted while its page was open: the page shows the placeholder and
// says the file cannot be played, and the TV is sent nothing (it could only fetch a 404).
TEST_F(PhotoPageTest, APhotoDeletedWhileItsPageIsOpenIsNotSent) {
  const auto file = root_ / "harbour.jpg";
  testsupport::writeFile(file, "a picture");
  auto tv = networkRenderer("tv");
  choose(tv);
  auto photo = std::make_shared<LibraryPhoto>(file);
  showPage(photo);
  arrive();
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  ASSERT_EQ(tv->calls, std::vector<std::string>{"setItem"}) << "sent while its file is there";

  std::filesystem::remove(file);
  page_->restart();
  settle();
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"setItem", "stop"})) << "nothing sent for a file that is gone";
  EXPECT_TRUE(alert()) << "the user is told it cannot be played";
  EXPECT_FALSE(screen_->fullScreen);
  const auto placeholder = graphics::Image::named("Preview_Default");
  ASSERT_TRUE(placeholder && page_->imageView->imageView->image());
  EXPECT_EQ(page_->imageView->imageView->image()->rgbaData(), placeholder->rgbaData());
}

// The placeholder of a deleted photo sits in the middle of the page, as any picture there does, at
// a phone's size and at a tablet's, whatever the photo's fit had left behind.
TEST_F(PhotoPageTest, ADeletedPhotosPlaceholderIsCentred) {
  const graphics::Size sizes[] = {kPhone, {1024, 768}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const auto file = root_ / "harbour.jpg";
    testsupport::writeFile(file, "a picture");
    ui::resizeWindow(window_, size);
    auto photo = std::make_shared<LibraryPhoto>(file);
    showPage(photo);
    arrive(graphics::Size{3000, 2000});
    page_->activate(screen_);
    dispatch::main().advance(PhotoViewController::autoStartSeconds);

    std::filesystem::remove(file);
    page_->restart();
    settle();
    const auto& zooming = *page_->imageView;
    const auto placeholder = graphics::Image::named("Preview_Default");
    ASSERT_TRUE(placeholder && zooming.imageView->image());
    ASSERT_EQ(zooming.imageView->image()->rgbaData(), placeholder->rgbaData());
    // Where the placeholder shows, in the page's visible area.
    const graphics::Rect frame = zooming.imageView->frame();
    const graphics::Point offset = zooming.contentOffset();
    const graphics::Size visible = zooming.bounds().size;
    EXPECT_EQ(frame.size, placeholder->size());
    EXPECT_NEAR(frame.origin.x - offset.x, (visible.width - frame.size.width) / 2, 1);
    EXPECT_NEAR(frame.origin.y - offset.y, (visible.height - frame.size.height) / 2, 1);
    page_->deactivate(nullptr, true);
    if (auto shown = alert()) shown->dismiss(false);
    settle();
  }
}

// Play on the page of a photo whose file was deleted: there is nothing to show, so play stays play
// and the page says why, whether the page had seen the file go or still showed what it had read.
TEST_F(PhotoPageTest, PlayOnADeletedPhotoStaysPlayAndSaysWhy) {
  struct Case {
    const char* name;
    bool seenGone;  // the page restarted after the file went
  };
  const Case cases[] = {{"placeholder shown", true}, {"photo still shown", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = root_ / "harbour.jpg";
    testsupport::writeFile(file, "a picture");
    auto root = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window_, root);
    settle();
    auto photo = std::make_shared<LibraryPhoto>(file);
    auto screen = PreviewViewController::make();
    screen->playlist.push_back(MediaNode::make(photo, std::make_shared<fakes::FakeSource>()));
    auto navigation = std::make_shared<ui::NavigationController>(screen);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root->present(navigation, false);
    settle();
    arrive(photo->previewCompletion);
    settle();
    dispatch::main().advance(PhotoViewController::autoStartSeconds);
    auto page = std::dynamic_pointer_cast<PhotoViewController>(screen->currentPage());
    ASSERT_TRUE(page);

    std::filesystem::remove(file);
    if (c.seenGone) {
      page->restart();
      settle();
      if (auto shown = std::dynamic_pointer_cast<ui::AlertController>(navigation->presentedViewController())) {
        shown->dismiss(false);
      }
      settle();
    }
    screen->playOrPauseButton->sendAction();
    settle();
    EXPECT_FALSE(screen->isListPlaying());
    const auto play = graphics::Image::named("TabBar_Play");
    ASSERT_TRUE(play && screen->playOrPauseButton->image());
    EXPECT_EQ(screen->playOrPauseButton->image()->rgbaData(), play->rgbaData()) << "play turned into pause";
    EXPECT_FALSE(screen->statusView->isHidden());
    EXPECT_EQ(screen->statusLabel->text(), "Nothing to play: this photo's file is no longer there.");
    const auto placeholder = graphics::Image::named("Preview_Default");
    ASSERT_TRUE(placeholder && page->imageView->imageView->image());
    EXPECT_EQ(page->imageView->imageView->image()->rgbaData(), placeholder->rgbaData());
    dispatch::main().advance(30);
    EXPECT_EQ(screen->currentIndex(), 0);
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

// A double tap zooms in at the top-left corner; 1 s after the view settles plus 0.3 s of the page
// the renderer gets the region now visible, with the zoom.
TEST_F(PhotoPageTest, SettledZoomIsSentToTheRendererAfterTheDebounce) {
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
  page_->activate(screen_);
  const auto bounds = page_->imageView->bounds().size;
  arrive(graphics::Size{bounds.width * 2, bounds.height * 2});
  dispatch::main().advance(PhotoViewController::previewChangeSeconds);
  ASSERT_EQ(tv->calls.size(), 1u);
  const double fit = page_->imageView->zoomScale();
  EXPECT_DOUBLE_EQ(fit, 0.5);

  ui::EventDispatcher touches(window_);
  // Below the bar, near the image's top-left corner: the zoomed region starts at the corner.
  const auto corner = page_->imageView->convertPoint({2, 80}, nullptr);
  touches.tap(corner);
  dispatch::main().advance(0.05);
  touches.tap(corner);
  dispatch::main().advance(ui::ScrollView::animationDuration);  // the zoom runs to its end
  settle();
  EXPECT_FALSE(screen_->fullScreen) << "a double tap does not switch full screen";
  // Halfway between the fit and the largest zoom on a phone (3).
  const double zoomed = (fit + 3) / 2;

  // Frame ticks end the animation a little after its nominal duration.
  dispatch::main().advance(ImageZoomingView::reportDelay + PhotoViewController::previewChangeSeconds - 0.05);
  EXPECT_EQ(tv->calls.size(), 1u);
  dispatch::main().advance(0.1);
  ASSERT_EQ(tv->calls.size(), 2u);
  const auto& option = *tv->options.back();
  EXPECT_EQ(option.startPoint, (graphics::Point{0, 0}));
  EXPECT_NEAR(option.endPoint.x, fit / zoomed, 1e-9);
  EXPECT_NEAR(option.endPoint.y, fit / zoomed, 1e-9);
  EXPECT_DOUBLE_EQ(option.zoom, zoomed);
  EXPECT_DOUBLE_EQ(page_->imageView->zoomScale(), zoomed);
}

TEST_F(PhotoPageTest, SingleTapSwitchesFullScreen) {
  showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
  arrive();
  page_->activate(screen_);
  ui::EventDispatcher touches(window_);
  touches.tap({100, 300});
  dispatch::main().advance(1);
  settle();
  EXPECT_TRUE(screen_->fullScreen);
  EXPECT_DOUBLE_EQ(page_->imageView->zoomScale(), page_->imageView->minimumZoomScale());
  touches.tap({100, 300});
  dispatch::main().advance(1);
  EXPECT_FALSE(screen_->fullScreen);
}

// Those speakers show no pictures: the photo stays here, unless the user picks the speaker again.
TEST_F(PhotoPageTest, SpeakerOfThatMakeIsDroppedOnActivationButNotOnRestart) {
  auto speaker = upnpRenderer("speaker-1", {{"manufacturer", "Sonos, Inc."}});
  choose(speaker);
  showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
  arrive();
  page_->activate(screen_);
  EXPECT_FALSE(page_->renderer());
  EXPECT_EQ(DataModel::shared().curRendererId, foundation::DeviceInfo::deviceName());

  DataModel::shared().curRendererId = speaker->id();
  page_->restart();
  EXPECT_EQ(page_->renderer(), speaker);
}

TEST_F(PhotoPageTest, DestinationChosenByTheOpenerBecomesTheSelectedRenderer) {
  auto tv = upnpRenderer("1234-abcd", {{"manufacturer", "TV maker"}});
  DataModel::shared().devices = {tv};
  showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
  page_->setDestinationRender(tv->device());
  page_->activate(screen_);
  EXPECT_EQ(page_->renderer(), tv);
  EXPECT_EQ(DataModel::shared().curRendererId, tv->id());
}

TEST_F(PhotoPageTest, RendererReports) {
  struct Case {
    const char* name;
    BARenderState state;
    int code;
    bool hud;
    bool alert;
    const char* message;
  };
  const Case cases[] = {
      {"loading", BARenderState::loading, -1, true, false, ""},
      {"paused", BARenderState::paused, -1, false, false, ""},
      {"stopped", BARenderState::stopped, -1, false, false, ""},
      {"refused", BARenderState::interrupted, 403, false, true,
       "This file cannot be played on this TV.\nTV tv does not support the format of harbour.jpg."},
      {"file error", BARenderState::fileError, 0, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = networkRenderer("tv");
    choose(tv);
    showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
    arrive();
    page_->activate(screen_);
    dispatch::main().advance(PhotoViewController::autoStartSeconds);
    showHUD(*page_);
    screen_->fullScreen = true;
    tv->report(c.state, c.code);
    settle();
    EXPECT_EQ(ui::ProgressHUD::HUDForView(page_->view()) != nullptr, c.hud);
    EXPECT_EQ(alert() != nullptr, c.alert);
    EXPECT_EQ(screen_->fullScreen, !c.alert) << "errors leave full screen";
    if (c.alert && c.message) {
      EXPECT_EQ(alert()->message(), c.message);
    }
    if (alert()) navigation_->dismiss(false);
    page_->deactivate(nullptr, true);
    settle();
  }
}

// A late report about another photo, or about none, changes nothing, not even the streaming time.
TEST_F(PhotoPageTest, ReportsAboutAnotherItemAreIgnored) {
  auto tv = networkRenderer("tv");
  choose(tv);
  screen_->listPlaying = true;
  showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
  arrive();
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  tv->currentState = BARenderState::playing;
  page_->stateUpdated(tv->id(), "other", BARenderState::playing, -1);
  page_->stateUpdated(tv->id(), std::nullopt, BARenderState::fileError, -1);
  settle();
  EXPECT_FALSE(screen_->startDate);
  EXPECT_FALSE(alert());
  dispatch::main().advance(30);
  EXPECT_EQ(screen_->finished, 0);
}

TEST_F(PhotoPageTest, StoppingTheRendererOnDeactivation) {
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
  arrive();
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  page_->deactivate(screen_, true);
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"setItem", "stop"}));
  EXPECT_EQ(screen_->status, "");
  EXPECT_FALSE(tv->delegate());

  // Deactivated before the start: nothing is sent.
  page_->activate(screen_);
  page_->deactivate(nullptr, false);
  dispatch::main().advance(5);
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"setItem", "stop"}));
}

// A photo whose picture cannot be read (the item gives no preview image) is said so in the status
// line where "Starting playback on ..." would stay for ever, whether the failure comes before the
// page opens or after, with a TV or here: nothing is sent, the placeholder shows, a restart says it
// again, and play stays play.
TEST_F(PhotoPageTest, APictureThatCannotBeReadIsSaidSo) {
  struct Case {
    const char* name;
    bool tv;
    bool failedBeforeActivation;
  };
  const Case cases[] = {
      {"TV, the failure after activation", true, false},
      {"TV, the failure before activation", true, true},
      {"here, the failure after activation", false, false},
      {"here, the failure before activation", false, true},
  };
  const std::string said = "Nothing to show: the picture of harbour.webp cannot be read.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    screen_ = std::make_shared<FakeScreen>();
    screen_->listPlaying = true;
    screen_->fullScreen = true;
    auto tv = networkRenderer("tv");
    if (c.tv) choose(tv);
    showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.webp"));
    auto fail = [&] {
      std::static_pointer_cast<ServerPhoto>(page_->node()->item)->previewCompletion(std::nullopt);
      settle();
    };
    if (c.failedBeforeActivation) fail();
    page_->activate(screen_);
    if (!c.failedBeforeActivation) {
      dispatch::main().advance(5);
      fail();
    }
    dispatch::main().advance(30);
    EXPECT_EQ(screen_->status, said);
    EXPECT_FALSE(screen_->fullScreen) << "the status line shows";
    EXPECT_TRUE(tv->calls.empty());
    EXPECT_EQ(screen_->finished, 0);
    const auto placeholder = graphics::Image::named("Preview_Default");
    ASSERT_TRUE(placeholder && page_->imageView->imageView->image());
    EXPECT_EQ(page_->imageView->imageView->image()->rgbaData(), placeholder->rgbaData());

    page_->restart();
    settle();
    EXPECT_EQ(screen_->status, said) << "a restart does not announce a start";
    EXPECT_EQ(tv->calls, c.tv ? std::vector<std::string>{"stop"} : std::vector<std::string>{});

    page_->playOrPause();
    EXPECT_FALSE(screen_->listPlaying) << "nothing to play";
    EXPECT_EQ(screen_->status, said);
    page_->deactivate(nullptr, true);
  }
}

// A folder or plain item has no picture of its own: its page waits as it always did, saying
// nothing of a picture.
TEST_F(PhotoPageTest, AFolderWithoutAPreviewIsNoUnreadablePicture) {
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(fakes::item("f1", "Holidays", BAItemType::container));
  page_->activate(screen_);
  std::static_pointer_cast<fakes::FakeItem>(page_->node()->item)->previewCompletion(std::nullopt);
  settle();
  dispatch::main().advance(30);
  EXPECT_TRUE(tv->calls.empty());
  EXPECT_EQ(screen_->status, "");
}

// Only a new TV resolution matters: the preview is loaded again and the photo sent again.
TEST_F(PhotoPageTest, ChangedResolutionReloadsAndRestarts) {
  auto tv = networkRenderer("tv");
  choose(tv);
  auto photo = fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg");
  showPage(photo);
  arrive();
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  photo->previewCompletion = nullptr;

  EXPECT_FALSE(page_->applySettings(std::nullopt));
  EXPECT_FALSE(photo->previewCompletion);

  settings().lastResolution = settings().resolution;
  settings().resolution = settings().resolution == TVResolution::fullHD ? TVResolution::HD : TVResolution::fullHD;
  EXPECT_TRUE(page_->applySettings(std::nullopt));
  EXPECT_TRUE(photo->previewCompletion) << "the preview is loaded again";
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"setItem", "stop"})) << "no image yet";
  arrive();
  dispatch::main().advance(PhotoViewController::previewChangeSeconds);
  ASSERT_EQ(tv->calls.size(), 3u);
  EXPECT_EQ(tv->options.back()->outResolution, settings().resolution);
}

// Turning the device shows another region; the renderer gets it 0.3 s later.
TEST_F(PhotoPageTest, DeviceRotationRefitsAndResendsThePhoto) {
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
  arrive(graphics::Size{800, 600});
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  ASSERT_EQ(tv->calls.size(), 1u);
  const double portraitFit = page_->imageView->zoomScale();

  ASSERT_TRUE(ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft));
  settle();
  EXPECT_NE(page_->imageView->zoomScale(), portraitFit) << "fitted to the new size";
  EXPECT_DOUBLE_EQ(page_->imageView->zoomScale(), page_->imageView->minimumZoomScale());
  dispatch::main().advance(PhotoViewController::previewChangeSeconds);
  EXPECT_EQ(tv->calls.size(), 2u);
}

// The photo's frame in its zooming view: the whole photo at the largest size the bounds take,
// its aspect kept, in the middle, nothing scrolled.
void expectFitted(const ImageZoomingView& zooming, graphics::Size photo) {
  const graphics::Size bounds = zooming.bounds().size;
  const graphics::Rect frame = zooming.imageView->frame();
  const double fit = std::min(bounds.width / photo.width, bounds.height / photo.height);
  EXPECT_NEAR(frame.size.width, photo.width * fit, 1e-6);
  EXPECT_NEAR(frame.size.height, photo.height * fit, 1e-6);
  EXPECT_TRUE(std::abs(frame.size.width - bounds.width) < 1e-6 || std::abs(frame.size.height - bounds.height) < 1e-6)
      << "touches two sides of " << bounds.width << " x " << bounds.height;
  EXPECT_DOUBLE_EQ(frame.origin.x, std::floor((bounds.width - frame.size.width) / 2 + 1e-9));
  EXPECT_DOUBLE_EQ(frame.origin.y, std::floor((bounds.height - frame.size.height) / 2 + 1e-9));
  EXPECT_EQ(zooming.contentOffset(), (graphics::Point{0, 0}));
}

// A photo on show while the window is made wide and narrow again: each size fits it again (it
// neither keeps the narrow size on the wide window nor stays large and cropped after shrinking).
TEST_F(PhotoPageTest, AResizedWindowFitsThePhotoAgain) {
  const graphics::Size photos[] = {{4000, 3000}, {1000, 2000}, {200, 100}};
  const graphics::Size windows[] = {{1280, 667}, {375, 667}, {1280, 800}, {320, 480}, {375, 667}};
  for (const auto photo : photos) {
    SCOPED_TRACE(testing::Message() << "photo " << photo.width << " x " << photo.height);
    showPage(fakes::item("p1", "beach.jpg", BAItemType::imageItem));
    page_->activate(screen_);
    arrive(photo);
    expectFitted(*page_->imageView, photo);
    for (const auto size : windows) {
      SCOPED_TRACE(testing::Message() << "window " << size.width << " x " << size.height);
      ui::resizeWindow(window_, size);
      settle();
      EXPECT_EQ(page_->imageView->bounds().size.width, size.width);
      expectFitted(*page_->imageView, photo);
    }
    page_->deactivate(nullptr, true);
  }
}

// A zoom made by the user gives way to the fit on a resize, and a network renderer gets the whole
// photo once the size has settled: one new request however many sizes a drag passes through.
TEST_F(PhotoPageTest, AResizeSendsTheRendererTheRefittedPhotoOnce) {
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg"));
  const graphics::Size photo{1500, 1000};
  arrive(photo);
  page_->activate(screen_);
  dispatch::main().advance(PhotoViewController::autoStartSeconds);
  ASSERT_EQ(tv->calls.size(), 1u);

  auto& zooming = *page_->imageView;
  zooming.setZoomScale(zooming.minimumZoomScale() * 2);
  zooming.notifyPreviewOption();
  dispatch::main().advance(PhotoViewController::previewChangeSeconds);
  ASSERT_EQ(tv->calls.size(), 2u);
  EXPECT_NE(tv->options.back()->endPoint, (graphics::Point{1, 1})) << "the zoomed part was sent";

  for (const double width : {600.0, 900.0, 1280.0}) {
    ui::resizeWindow(window_, {width, 667});
    settle();
    dispatch::main().advance(0.1);
  }
  expectFitted(zooming, photo);
  dispatch::main().advance(ImageZoomingView::reportDelay + PhotoViewController::previewChangeSeconds - 0.15);
  EXPECT_EQ(tv->calls.size(), 2u) << "not before the size has settled";
  dispatch::main().advance(0.1);
  ASSERT_EQ(tv->calls.size(), 3u);
  EXPECT_EQ(tv->options.back()->startPoint, (graphics::Point{0, 0}));
  EXPECT_EQ(tv->options.back()->endPoint, (graphics::Point{1, 1}));
  EXPECT_DOUBLE_EQ(tv->options.back()->zoom, zooming.zoomScale());

  // Back to the phone's size: the fit changes, so the renderer hears of it once more.
  ui::resizeWindow(window_, kPhone);
  settle();
  expectFitted(zooming, photo);
  dispatch::main().advance(ImageZoomingView::reportDelay + PhotoViewController::previewChangeSeconds);
  EXPECT_EQ(tv->calls.size(), 4u);
  dispatch::main().advance(5);
  EXPECT_EQ(tv->calls.size(), 4u);
}

// On the playback screen with list play on, the photos follow each other by themselves.
TEST_F(PhotoPageTest, ScreenSlideShowMovesThroughThePhotos) {
  auto root = std::make_shared<ui::ViewController>();
  ui::setRootViewController(window_, root);
  settle();
  std::vector<std::shared_ptr<fakes::FakeItem>> photos;
  auto screen = PreviewViewController::make();
  auto source = std::make_shared<fakes::FakeSource>();
  for (int i = 0; i < 3; ++i) {
    photos.push_back(fakes::item("p" + std::to_string(i), "photo " + std::to_string(i), BAItemType::imageItem));
    screen->playlist.push_back(MediaNode::make(photos.back(), source));
  }
  // Every preview asked for so far arrives.
  auto answer = [&] {
    for (const auto& photo : photos) {
      if (auto completion = std::exchange(photo->previewCompletion, nullptr)) arrive(completion);
    }
    settle();
  };
  auto navigation = std::make_shared<ui::NavigationController>(screen);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  root->present(navigation, false);
  settle();
  screen->setListPlaying(true);
  answer();
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown);
    ASSERT_TRUE(std::dynamic_pointer_cast<PhotoViewController>(screen->currentPage()));
    EXPECT_EQ(screen->currentIndex(), shown);
    dispatch::main().advance(PhotoViewController::autoStartSeconds + kSlide);
    settle();
    dispatch::main().advance(1);  // the page moves
    answer();
  }
  EXPECT_EQ(screen->currentIndex(), 2);
  ui::setRootViewController(window_, nullptr);
}

// The screen makes a photo page for everything that is neither a video nor a song.
TEST(PhotoPageKinds, ScreenMakesPhotoPagesForOtherKinds) {
  for (const auto type : {BAItemType::imageItem, BAItemType::container, BAItemType::item}) {
    SCOPED_TRACE(static_cast<int>(type));
    EXPECT_TRUE(std::dynamic_pointer_cast<PhotoViewController>(PreviewViewController::makePageForType(type)));
  }
  EXPECT_FALSE(
      std::dynamic_pointer_cast<PhotoViewController>(PreviewViewController::makePageForType(BAItemType::videoItem)));
}


// Kodi opens its slide show for a photo and, fresh, fetches nothing of the first one after its
// Play; a second Play once the TV has answered makes it fetch and show it. So a photo on a TV that
// keeps a slide show gets one Play more, once, when the TV first reports it after its own Play;
// another TV gets none. "Starting playback on …" goes when the TV shows the photo.
TEST_F(PhotoPageTest, ATvThatKeepsASlideShowGetsOnePlayMoreForAPhoto) {
  struct Case {
    const char* name;
    std::optional<std::string> model;
    BARenderState first;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"Kodi, stopped after the Play", "Kodi", BARenderState::stopped, {"setItem", "play"}},
      {"Kodi, playing after the Play", "Kodi", BARenderState::playing, {"setItem", "play"}},
      {"Kodi, loading first", "Kodi", BARenderState::loading, {"setItem", "play"}},
      {"another TV", "BRAVIA KD-55", BARenderState::stopped, {"setItem"}},
      {"a TV without a model name", std::nullopt, BARenderState::playing, {"setItem"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = fakes::device<playbacktest::RecordingRenderer>("tv", c.model);
    tv->displayName = "Living room";
    choose(tv);
    screen_->listPlaying = false;
    auto photo = fakes::didlItem<ServerPhoto>("s1", BAItemType::imageItem, "harbour.jpg");
    showPage(photo);
    arrive();
    page_->activate(screen_);
    dispatch::main().advance(PhotoViewController::autoStartSeconds);
    EXPECT_EQ(screen_->status, "Starting playback on Living room...");
    tv->report(c.first);
    tv->report(c.first);
    tv->report(BARenderState::playing);
    EXPECT_EQ(tv->calls, c.calls);
    EXPECT_EQ(screen_->status, "") << "the TV shows the photo";
    page_->deactivate(nullptr, true);
  }
}

}  // namespace
