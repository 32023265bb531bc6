/*
 * Drives the volume pop-up with simulated touches, volume keys and a main-queue clock advanced by
 * hand, then checks its layout, its value, the output volume and what its delegate heard. The
 * fixture places the pop-up above an anchor in a window; it starts hidden, so showWith() comes
 * before any touch. A quick press on plus or minus steps once on release, while a press held for
 * 0.4 s steps by the clock and reports when it ends.
 */
#include "app/Views/VolumeView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/HardwareKeys.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Point;
using graphics::Rect;

// Both kinds of report go into one list, so a test can check their order too: "mute off" has to
// come before "volume 51".
class RecordingOwner : public VolumeViewDelegate {
 public:
  void volumeDidChange(int value) override { calls.push_back("volume " + std::to_string(value)); }
  void muteDidChange(bool isMuted) override { calls.push_back(isMuted ? "mute on" : "mute off"); }
  std::vector<std::string> calls;
};

class VolumeViewTest : public testsupport::AppTest {
 public:
  void SetUp() override {
    AppTest::SetUp();
    // The audio session is shared between tests and the capture test changes its volume, so every
    // test starts from full volume.
    media::AudioSession::shared().setOutputVolume(1);
    window_->makeKeyAndVisible();
    window_->addSubview(anchor_);
    popUp_ = VolumeView::create(window_, anchor_);
    popUp_->delegate = owner_;
    window_->layoutIfNeeded();
  }

  // The owner shows the pop-up and loads the renderer's volume and mute, as the playback screen does.
  void showWith(int volume, bool muted, bool capture = false) {
    popUp_->show(capture);
    // Loading a value must stay silent: cases such as plus at 100 expect an empty list of calls
    // afterwards.
    popUp_->setValue(volume);
    popUp_->mute = muted;
    // Setting the field and selecting the button are separate steps, and the tests read both.
    popUp_->muteButton->setSelected(muted);
    window_->layoutIfNeeded();
  }

  Point centreOf(const ui::ViewPtr& view) {
    // Touches are given in window coordinates, which the null target asks for.
    return view->convertPoint({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr);
  }
  // Returns the touch's id, which release() needs to end the same touch. Until then the button
  // stays held while the clock advances.
  int pressDown(const ui::ViewPtr& button) { return touches_.touchDown(centreOf(button)); }
  void release(int touch, const ui::ViewPtr& button) { touches_.touchUp(touch, centreOf(button)); }
  void tap(const ui::ViewPtr& button) { release(pressDown(button), button); }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {375, 667}});
  ui::ViewPtr anchor_ = ui::View::make({{300, 600}, {44, 44}});
  std::shared_ptr<VolumeView> popUp_;
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  ui::EventDispatcher touches_{window_};
};

TEST_F(VolumeViewTest, SitsAboveItsAnchorSizedByItsPictures) {
  const auto background = graphics::Image::named("TableView_VolumeControl_bg");
  const auto muteImage = graphics::Image::named("TableView_VolumeControl_3");
  ASSERT_TRUE(background && muteImage);
  const double w = background->size().width;
  // The margin on either side of the mute picture when it is centred in a button of width w.
  const double gap = (w - muteImage->size().width) / 2;

  EXPECT_TRUE(popUp_->isHidden());
  EXPECT_TRUE(popUp_->outView->isHidden());
  EXPECT_EQ(popUp_->valueText->text(), "");  // nothing shown until the owner sets a value
  const Rect frame = popUp_->frame();
  EXPECT_EQ(frame.size, background->size());
  // The bottom edge meets the anchor's top at 600, and the centres line up at 300 + 44 / 2 = 322.
  EXPECT_DOUBLE_EQ(frame.origin.y + frame.size.height, 600);
  EXPECT_DOUBLE_EQ(frame.origin.x + frame.size.width / 2, 322);
  EXPECT_EQ(popUp_->outView->frame(), window_->bounds());
  EXPECT_EQ(popUp_->muteButton->frame(), (Rect{{0, 0}, {w, w}}));
  EXPECT_EQ(popUp_->increaseButton->frame(), (Rect{{0, w + 3 * gap}, {w, w}}));
  EXPECT_EQ(popUp_->decreaseButton->frame(), (Rect{{0, frame.size.height - w}, {w, w}}));
  // Halfway between the top of the plus button, w + 3 * gap, and the bottom of the pop-up.
  EXPECT_DOUBLE_EQ(popUp_->valueText->center().y, frame.size.height / 2 + (w + 3 * gap) / 2);

  showWith(50, false);
  EXPECT_EQ(popUp_->valueText->text(), "50");
  tap(popUp_->outView);  // a tap outside the pop-up closes it
  EXPECT_TRUE(popUp_->isHidden());
  EXPECT_TRUE(popUp_->outView->isHidden());
}

TEST_F(VolumeViewTest, QuickTapsStepOnceAndReportOnlyRealChanges) {
  struct Case {
    const char* name;
    int start;
    bool muted;
    bool plus;
    int expected;
    std::vector<std::string> calls;
  };
  // Zero counts as silence: going from 1 to 0 leaves mute on, while 10 to 9 lifts it.
  const std::vector<Case> cases = {
      {"plus", 50, false, true, 51, {"volume 51"}},
      {"plus at the top", 100, false, true, 100, {}},
      {"minus", 50, false, false, 49, {"volume 49"}},
      {"minus at the bottom", 0, false, false, 0, {}},
      {"plus while muted unmutes first", 50, true, true, 51, {"mute off", "volume 51"}},
      {"minus to zero while muted keeps mute", 1, true, false, 0, {"volume 0"}},
      {"minus while muted above zero unmutes", 10, true, false, 9, {"mute off", "volume 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_->calls.clear();
    showWith(c.start, c.muted);
    tap(c.plus ? popUp_->increaseButton : popUp_->decreaseButton);
    // Two seconds is well past the 0.4 s at which a hold begins to step, so a repeat left running
    // by the tap would show in the value.
    dispatch::main().advance(2);
    EXPECT_EQ(popUp_->value(), c.expected);
    EXPECT_EQ(popUp_->valueText->text(), std::to_string(c.expected));
    EXPECT_EQ(owner_->calls, c.calls);
  }
}

TEST_F(VolumeViewTest, HoldingRepeatsAndReportsOnceOnRelease) {
  showWith(50, false);
  const int touch = pressDown(popUp_->increaseButton);
  // The checks fall 0.39, 0.41 and 0.95 s after the press, between steps, so rounding of the times
  // cannot decide them. The total is 50 + 1 + 5 = 56.
  dispatch::main().advance(0.39);
  EXPECT_EQ(popUp_->value(), 50);
  dispatch::main().advance(0.02);
  EXPECT_EQ(popUp_->value(), 51);  // the first step at 0.4 s
  EXPECT_TRUE(popUp_->isLongPress);
  dispatch::main().advance(0.54);  // 0.5 ... 0.9: five more
  EXPECT_EQ(popUp_->value(), 56);
  EXPECT_TRUE(owner_->calls.empty());
  release(touch, popUp_->increaseButton);
  // The extra second shows that the release ended the repeats and, unlike a quick tap's release,
  // added no step.
  dispatch::main().advance(1);
  EXPECT_EQ(popUp_->value(), 56);
  EXPECT_FALSE(popUp_->isLongPress);
  EXPECT_EQ(owner_->calls, (std::vector<std::string>{"volume 56"}));

  // Held at the top, the steps go on without going past it; a release outside counts as well.
  showWith(99, false);
  owner_->calls.clear();
  const int top = pressDown(popUp_->increaseButton);
  // The step at 0.4 s reaches 100 and the later ones stay there. The hold as a whole moved the
  // value from 99, so one report follows.
  dispatch::main().advance(1.0);
  EXPECT_EQ(popUp_->value(), 100);
  touches_.touchUp(top, {10, 10});
  EXPECT_EQ(owner_->calls, (std::vector<std::string>{"volume 100"}));
}

TEST_F(VolumeViewTest, HidingDuringAHoldStopsTheStepsAndLosingThePopUpIsHarmless) {
  showWith(50, true);
  pressDown(popUp_->decreaseButton);
  // Only the step at 0.4 s has run; the next would come at 0.5 s.
  dispatch::main().advance(0.45);
  EXPECT_EQ(popUp_->value(), 49);
  popUp_->hide();  // the hidden button's touch is cancelled: that is its release
  dispatch::main().advance(1);
  EXPECT_EQ(popUp_->value(), 49);
  EXPECT_EQ(owner_->calls, (std::vector<std::string>{"mute off", "volume 49"}));

  showWith(50, false);
  // Calling the handler directly starts a hold with no touch behind it, so no touch cancellation
  // can end it.
  popUp_->onIncreaseDown();
  popUp_->remove();
  EXPECT_EQ(popUp_->superview(), nullptr);
  EXPECT_EQ(popUp_->outView->superview(), nullptr);
  popUp_.reset();  // a pending step finds the pop-up gone
  // Nothing is left to compare: the step due at 0.4 s must simply not use the destroyed pop-up.
  dispatch::main().advance(1);
}

TEST_F(VolumeViewTest, CaptureDrivesTheOutputVolumeAndFollowsTheKeys) {
  auto& session = media::AudioSession::shared();
  session.setOutputVolume(0.5f);

  // Without capture nothing of the computer's volume is touched.
  showWith(50, false);
  EXPECT_EQ(popUp_->systemVolumeView, nullptr);
  EXPECT_EQ(popUp_->handler, nullptr);
  popUp_->setSystemVolume(10);
  EXPECT_FALSE(ui::HardwareKeys::volumeKeyPressed(true));
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.5f);
  popUp_->hide();

  // The renderer is this computer, muted: unmuting brings back 30, as the pop-up never muted.
  showWith(50, true, true);
  ASSERT_NE(popUp_->systemVolumeView, nullptr);
  EXPECT_EQ(popUp_->systemVolumeView->superview(), window_);
  EXPECT_NE(popUp_->handler, nullptr);
  tap(popUp_->muteButton);
  EXPECT_FALSE(popUp_->muteButton->isSelected());
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.3f);
  // Unmuting set the output to 0.3 but left the pop-up's own value at 50, so plus gives 51 and not
  // 31.
  tap(popUp_->increaseButton);
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.51f);
  tap(popUp_->muteButton);
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.0f);
  EXPECT_EQ(popUp_->prevValue, 51);
  EXPECT_EQ(owner_->calls, (std::vector<std::string>{"mute off", "volume 51", "mute on"}));

  // Volume keys: the session moves a step, the pop-up shows it, the owner hears nothing.
  owner_->calls.clear();
  session.setOutputVolume(0.5f);
  EXPECT_TRUE(ui::HardwareKeys::volumeKeyPressed(false));
  // One key press moves the volume by 1/16: 0.5 - 0.0625 = 0.4375, shown as 43.75 rounded to 44.
  // Being above zero, it also ends the mute from the last tap.
  EXPECT_FLOAT_EQ(session.outputVolume(), 0.4375f);
  EXPECT_EQ(popUp_->value(), 44);
  EXPECT_FALSE(popUp_->mute);
  // Less than one step remains, so the key stops at zero instead of -0.0125, and reaching zero
  // turns mute on.
  session.setOutputVolume(0.05f);
  ui::HardwareKeys::volumeKeyPressed(false);
  EXPECT_EQ(popUp_->value(), 0);
  EXPECT_TRUE(popUp_->mute);
  EXPECT_TRUE(popUp_->muteButton->isSelected());
  EXPECT_TRUE(owner_->calls.empty());

  // Hiding ends the capture and takes the off-screen view away.
  auto systemView = popUp_->systemVolumeView;
  popUp_->hide();
  EXPECT_EQ(systemView->superview(), nullptr);
  EXPECT_EQ(popUp_->systemVolumeView, nullptr);
  EXPECT_FALSE(ui::HardwareKeys::volumeKeyPressed(true));
}

}  // namespace
