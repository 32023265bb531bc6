// The playback screen's progress bar clicked as a desktop user clicks a seek bar: the real screen
// and its real pages, on renderers that record what they are asked.

#include <gtest/gtest.h>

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
  // pressed and the renderer reporting that it plays the item of kLength seconds.
  std::shared_ptr<RecordingRenderer> playOn(const BAMediaItemPtr& item, bool onTheTv) {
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
    renderer->delegate()->durationAvailable(kLength);
    renderer->delegate()->positionChanged(5);
    settle();
    renderer->calls.clear();
    return renderer;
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

INSTANTIATE_TEST_SUITE_P(
    Items, SeekBarClickTest,
    ::testing::Values(Case{"VideoOnATv", BAItemType::videoItem, true, {"seek 75"}},
                      Case{"VideoOnThisComputer", BAItemType::videoItem, false, {"pause", "seek 75", "play"}},
                      Case{"SongOnATv", BAItemType::audioItem, true, {"seek 75"}},
                      Case{"SongOnThisComputer", BAItemType::audioItem, false, {"pause", "seek 75", "play"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
