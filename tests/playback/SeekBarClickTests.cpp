// The playback screen's progress bar clicked as a desktop user clicks a seek bar: the real screen
// and its real pages, on renderers that record what they are asked.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/model/DataModel.h"
#include "app/playback/MusicViewController.h"
#include "app/playback/PreviewViewController.h"
#include "app/playback/VideoViewController.h"
#include "app/streaming/AdvancedRenderer.h"
#include "app/streaming/BasicRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Touch.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/PageFakes.h"
#include "tests/playback/ScreenTest.h"

namespace {

using playbacktest::RecordingRenderer;
using Strings = std::vector<std::string>;

constexpr double kLength = 100;

// An item whose file is ready at once.
class ReadyItem : public fakes::FakeItem {
 public:
  using fakes::FakeItem::FakeItem;
  void prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion done) override {
    if (done) done(true);
  }
};

// One item on one renderer, and what the renderer is asked from the press on.
struct Case {
  const char* name;
  BAItemType type;
  bool onTheTv;
  Strings calls;
};

class SeekBarClickTest : public playbacktest::ScreenTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    VideoViewController::setLocalPlayerMaker([this](VideoViewController::LocalPlayer kind) {
      return localPlayer(kind == VideoViewController::LocalPlayer::advanced ? AdvancedRenderer::kId
                                                                            : BasicRenderer::kId);
    });
    MusicViewController::setLocalPlayerMaker([this] { return localPlayer(BasicRenderer::kId); });
  }

  void dropOwnState() override {
    VideoViewController::setLocalPlayerMaker(nullptr);
    MusicViewController::setLocalPlayerMaker(nullptr);
  }

  std::shared_ptr<RecordingRenderer> localPlayer(const char* id) {
    auto player = fakes::device<RecordingRenderer>(id);
    player->local = true;
    players_.push_back(player);
    return player;
  }

  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // The screen on `item`, presented full screen as the list screens present it, its play button
  // pressed and the renderer reporting that it plays the item of `length` seconds (a live stream
  // reports an endless length).
  std::shared_ptr<RecordingRenderer> playOn(const BAMediaItemPtr& item, bool onTheTv, double length = kLength) {
    std::shared_ptr<RecordingRenderer> tv;
    if (onTheTv) {
      tv = playbacktest::networkRenderer("tv");
      DataModel::shared().devices = {tv};
      DataModel::shared().curRendererId = tv->id();
    }
    auto screen = PreviewViewController::make();
    screen->playlist.push_back(MediaNode::make(item, std::make_shared<fakes::FakeSource>()));
    present(screen);
    settle();
    screen_->playOrPauseButton->sendAction();
    // A song stops a network renderer first and starts on it a moment later.
    dispatch::main().advance(MusicViewController::switchSeconds);
    settle();
    auto renderer = onTheTv ? tv : (players_.empty() ? nullptr : players_.back());
    if (!renderer || !renderer->delegate()) return nullptr;
    renderer->report(BARenderState::playing);
    renderer->delegate()->durationAvailable(length);
    renderer->delegate()->positionChanged(5);
    settle();
    renderer->calls.clear();
    return renderer;
  }

  // The window point `fraction` along the progress bar's thumb travel, on its middle line.
  graphics::Point barPoint(double fraction) const {
    auto slider = screen_->progressSlider();
    const auto frame = slider->convertRect(slider->bounds(), nullptr);
    const double thumb = slider->thumbView()->frame().size.width;
    return {frame.origin.x + thumb / 2 + (frame.size.width - thumb) * fraction, frame.origin.y + frame.size.height / 2};
  }

  // The renderer's calls of a case with its seek replaced by `seek` ("" for none).
  static Strings withSeek(const Strings& calls, const std::string& seek) {
    Strings result;
    for (const auto& call : calls) {
      if (call.rfind("seek ", 0) != 0) {
        result.push_back(call);
      } else if (!seek.empty()) {
        result.push_back(seek);
      }
    }
    return result;
  }

  std::vector<std::shared_ptr<RecordingRenderer>> players_;
};

// A click on the progress bar's track, away from its thumb, seeks once to the point clicked; a
// position that the renderer reports while the button is down does not move the thumb back.
TEST_P(SeekBarClickTest, AClickOnTheTrackSeeksOnceThere) {
  const Case& c = GetParam();
  auto renderer = playOn(std::make_shared<ReadyItem>("i1", "holiday.mp4", c.type), c.onTheTv);
  ASSERT_TRUE(renderer);
  auto slider = screen_->progressSlider();
  ASSERT_EQ(slider->maximumValue(), kLength);
  ASSERT_EQ(slider->value(), 5);

  // The thumb's centre runs half a thumb inside the slider's ends.
  const auto frame = slider->convertRect(slider->bounds(), nullptr);
  const double thumb = slider->thumbView()->frame().size.width;
  const graphics::Point point{frame.origin.x + thumb / 2 + (frame.size.width - thumb) * 0.75,
                              frame.origin.y + frame.size.height / 2};
  ui::EventDispatcher touches(window_);
  const int id = touches.touchDown(point);
  settle();
  EXPECT_DOUBLE_EQ(slider->value(), 75) << "the thumb goes to the press";
  EXPECT_EQ(screen_->currentTimeLabel()->text(), "01:15");
  renderer->delegate()->positionChanged(6);
  settle();
  EXPECT_DOUBLE_EQ(slider->value(), 75) << "the running position does not take the thumb back";
  touches.touchUp(id, point);
  settle();
  EXPECT_EQ(renderer->calls, c.calls);
  EXPECT_DOUBLE_EQ(slider->value(), 75);
}

// A drag of the thumb ends where the button is let go: above the bar, below the window or past
// its edge, it seeks once to where the thumb was let go. A click on the thumb, without a move,
// seeks nothing (the thumb shows the running position in whole seconds: a seek there steps back).
TEST_P(SeekBarClickTest, ADragSeeksWhereItIsLetGoAClickOnTheThumbNowhere) {
  using graphics::Point;
  struct Stroke {
    const char* name;
    // Where the button goes down (on the thumb), the moves and where it goes up (the last), given
    // the thumb's centre and the point three quarters along.
    std::function<std::vector<Point>(Point thumb, Point at75)> path;
    const char* seek;  // "" for none
  };
  const std::vector<Stroke> strokes = {
      {"a click on the thumb",
       [](Point thumb, Point) {
         return std::vector<Point>{thumb, thumb};
       },
       ""},
      {"a click on the thumb's edge",
       [](Point thumb, Point) {
         return std::vector<Point>{{thumb.x + 10, thumb.y}, {thumb.x + 10, thumb.y}};
       },
       ""},
      {"dragged to three quarters, let go on the bar",
       [](Point thumb, Point at75) {
         return std::vector<Point>{thumb, at75, at75};
       },
       "seek 75"},
      {"dragged to three quarters, let go 40 points above the bar",
       [](Point thumb, Point at75) {
         return std::vector<Point>{thumb, at75, {at75.x, at75.y - 20}, {at75.x, at75.y - 40}};
       },
       "seek 75"},
      {"dragged to three quarters, let go below the window",
       [](Point thumb, Point at75) {
         return std::vector<Point>{thumb, at75, {at75.x, kPhone.height + 80}};
       },
       "seek 75"},
      {"dragged out past the window's right edge, let go above the window at three quarters",
       [](Point thumb, Point at75) {
         return std::vector<Point>{thumb, {kPhone.width + 80, at75.y}, {at75.x, -30}};
       },
       "seek 75"},
  };
  const Case& c = GetParam();
  auto renderer = playOn(std::make_shared<ReadyItem>("i1", "holiday.mp4", c.type), c.onTheTv);
  ASSERT_TRUE(renderer);
  auto slider = screen_->progressSlider();
  for (const auto& stroke : strokes) {
    SCOPED_TRACE(stroke.name);
    renderer->delegate()->positionChanged(5);
    settle();
    renderer->calls.clear();
    ASSERT_EQ(slider->value(), 5);
    ui::EventDispatcher touches(window_);
    const auto path = stroke.path(barPoint(0.05), barPoint(0.75));
    const int id = touches.touchDown(path.front());
    for (std::size_t i = 1; i + 1 < path.size(); ++i) touches.touchMove(id, path[i]);
    touches.touchUp(id, path.back());
    settle();
    EXPECT_EQ(renderer->calls, withSeek(c.calls, stroke.seek));
    EXPECT_DOUBLE_EQ(slider->value(), *stroke.seek ? 75 : 5) << "the thumb stays where it was let go";
  }
}

// The thumb takes a finger over a fingertip's width, a pointer only where it is drawn: a mouse
// click just beside the drawn thumb seeks there, the same press of a finger takes the thumb and
// seeks nothing.
TEST_P(SeekBarClickTest, AMouseClickBesideTheDrawnThumbSeeksThere) {
  const Case& c = GetParam();
  auto renderer = playOn(std::make_shared<ReadyItem>("i1", "holiday.mp4", c.type), c.onTheTv);
  ASSERT_TRUE(renderer);
  auto slider = screen_->progressSlider();
  const double thumb = slider->thumbView()->frame().size.width;
  const double travel = slider->bounds().size.width - thumb;
  // The nearest whole second right of the drawn thumb, still within the finger's reach.
  int seconds = 1;
  while (travel * seconds / kLength <= thumb / 2 + 1) ++seconds;
  const double offset = travel * seconds / kLength;
  ASSERT_LT(offset, ui::Slider::minimumTouchSize / 2) << "no place beside the thumb within a finger's reach";
  const int target = 5 + seconds;
  for (const auto source : {ui::TouchSource::finger, ui::TouchSource::pointer}) {
    const bool pointer = source == ui::TouchSource::pointer;
    SCOPED_TRACE(pointer ? "a mouse" : "a finger");
    renderer->delegate()->positionChanged(5);
    settle();
    renderer->calls.clear();
    ASSERT_EQ(slider->value(), 5);
    // A hair past the second, so that the seek's whole seconds are that second.
    const graphics::Point at = barPoint(0.05 + (offset + 0.01) / travel);
    ui::EventDispatcher touches(window_);
    const int id = [&] {
      const ui::TouchSourceScope scope(source);
      return touches.touchDown(at);
    }();
    touches.touchUp(id, at);
    settle();
    EXPECT_EQ(renderer->calls, withSeek(c.calls, pointer ? "seek " + std::to_string(target) : ""));
    EXPECT_NEAR(slider->value(), pointer ? target : 5, 0.01);
  }
}

// An item without a length (a live stream: the renderer reports an endless one) shows its bar with
// an empty range and takes no seek from it: a click along the track or on the thumb, or a drag,
// sends the renderer nothing.
TEST_P(SeekBarClickTest, AnItemWithoutALengthTakesNoSeek) {
  const Case& c = GetParam();
  auto renderer = playOn(std::make_shared<ReadyItem>("i1", "holiday.mp4", c.type), c.onTheTv,
                         std::numeric_limits<double>::infinity());
  ASSERT_TRUE(renderer);
  auto slider = screen_->progressSlider();
  ASSERT_FALSE(screen_->isControlBarHidden()) << "the bar shows";
  ASSERT_EQ(slider->maximumValue(), slider->minimumValue());
  for (const double fraction : {0.0, 0.5, 0.75, 1.0}) {
    SCOPED_TRACE(fraction);
    ui::EventDispatcher touches(window_);
    const int id = touches.touchDown(barPoint(fraction));
    touches.touchMove(id, barPoint(fraction / 2));
    touches.touchUp(id, barPoint(fraction / 2));
    settle();
    EXPECT_EQ(renderer->calls, Strings{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, SeekBarClickTest,
    ::testing::Values(Case{"VideoOnATv", BAItemType::videoItem, true, {"seek 75"}},
                      Case{"VideoOnThisComputer", BAItemType::videoItem, false, {"pause", "seek 75", "play"}},
                      Case{"SongOnATv", BAItemType::audioItem, true, {"seek 75"}},
                      Case{"SongOnThisComputer", BAItemType::audioItem, false, {"pause", "seek 75", "play"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
