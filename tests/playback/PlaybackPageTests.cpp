#include "app/playback/PlaybackPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/services/AdvancedLogger.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/PageFakes.h"
#include "tests/support/TestSupport.h"

namespace {

using playbacktest::networkRenderer;
using playbacktest::RecordingRenderer;

// A page with nothing of its own, to drive the start that the pages share: what a page calls when
// a start begins, when the user pauses it, and when its preparation ends.
class StartProbe : public PlaybackPage {
 public:
  using PlaybackPage::pauseWhileStarting;
  using PlaybackPage::sendOrHoldPreparedItem;
  using PlaybackPage::startBegan;
  void use(const BARenderControlPtr& renderer) { renderer_ = renderer; }

  void activate(const PreviewDelegatePtr&) override {}
  void deactivate(const PreviewDelegatePtr&, bool) override {}
  void playOrPause() override {}
  void pause() override {}
  void seekBegan() override {}
  void seekEnded(double) override {}
  bool applySettings(const std::optional<Settings>&) override { return false; }
  void positionChanged(double) override {}
  void stateUpdated(const std::string&, const std::optional<std::string>&, BARenderState, int) override {}
  void durationAvailable(double) override {}

 protected:
  void nodeReplaced() override {}
  double stopForRestart() override { return -1; }
  void startAfterRestart(double) override {}
  void resetControls() override {}
};

MediaNodePtr videoNode(const std::string& id) {
  return MediaNode::make(std::make_shared<fakes::FakeItem>(id, id + ".mp4"), std::make_shared<fakes::FakeSource>());
}

class PlaybackPageTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
  }
  void TearDown() override {
    advancedLogger.shutdown();
    AppTest::TearDown();
  }
};

// A pause holds the start it was given and one begun again for the same item and the same target
// (a setting changed, the take-over's wait ended), whether its preparation had finished or not.
// Another item's start, or a start for another target that is no move of the paused item, is the
// user's new wish: it goes on and its item is sent when it is prepared.
TEST_F(PlaybackPageTest, APauseHoldsOnlyAStartOfItsOwnItemForItsOwnTarget) {
  struct Case {
    const char* name;
    bool otherItem;
    bool otherTarget;
    bool held;
  };
  const Case cases[] = {
      {"the same item for the same target", false, false, true},
      {"the same item for another target", false, true, false},
      {"another item for the same target", true, false, false},
  };
  for (const auto& c : cases) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prepared ? ", the held preparation finished" : ", while preparing"));
      auto page = std::make_shared<StartProbe>();
      auto tv = networkRenderer("tv");
      auto den = networkRenderer("den");
      page->setNode(videoNode("v1"));
      page->use(tv);
      page->startBegan(-1);
      ASSERT_TRUE(page->pauseWhileStarting());
      if (prepared) page->sendOrHoldPreparedItem(std::make_shared<PreviewOption>());
      ASSERT_TRUE(tv->calls.empty()) << "held by the pause";

      if (c.otherItem) page->setNode(videoNode("v2"));
      const auto target = c.otherTarget ? den : tv;
      page->use(target);
      page->startBegan(-1);
      page->sendOrHoldPreparedItem(std::make_shared<PreviewOption>());
      const auto sent = std::count(target->calls.begin(), target->calls.end(), "setItem");
      EXPECT_EQ(sent, c.held ? 0 : 1) << (c.held ? "the pause holds it" : "sent when prepared");
    }
  }
}

}  // namespace
