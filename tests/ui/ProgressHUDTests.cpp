/*
 * Checks a progress HUD laid over a view: showing, fading, hiding at once or after a delay, layout
 * and the blocking of touches. Tests reach it through static functions that add, find and hide
 * HUDs among a view's subviews, or through the HUD that showing returns. Hiding with a fade has
 * two stages: the HUD counts as finished at once, but stays a subview until the fade is over, when
 * its completion runs. Time is virtual, so each stage is reached by advancing the main queue.
 */
#include "platform/ui/ProgressHUD.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Control.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Rect;
using ui::ProgressHUD;
using Mode = ProgressHUD::Mode;

// Looks at direct subviews alone and counts a HUD that is fading out as well, unlike HUDForView,
// which passes over hidden ones.
std::size_t hudCount(const ui::View& view) {
  std::size_t count = 0;
  for (const auto& subview : view.subviews()) count += std::dynamic_pointer_cast<ProgressHUD>(subview) ? 1 : 0;
  return count;
}

class ProgressHUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    // Each character is half the font size wide, which gives the exact widths the bezel test
    // expects.
    graphics::TextMeasurer::useFixedAdvance(0.5);
    // A plain neighbour, so the tests can tell that hiding HUDs leaves other subviews in place:
    // one subview remains, not none.
    screen->addSubview(ui::View::make({{0, 0}, {10, 10}}));
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  std::shared_ptr<ui::View> screen = ui::View::make({{0, 0}, {320, 480}});
};

TEST_F(ProgressHUDTest, ShowsOverTheWholeViewAndFadesIn) {
  auto hud = ProgressHUD::showHUDAddedTo(screen, true);
  ASSERT_TRUE(hud);
  EXPECT_EQ(screen->subviews().back(), hud);
  EXPECT_EQ(hud->frame(), screen->bounds());
  EXPECT_EQ(ProgressHUD::HUDForView(screen), hud);
  EXPECT_TRUE(hud->activityIndicator()->isAnimating());
  dispatch::main().advance(ProgressHUD::fadeDuration / 2);
  // The presentation holds the value on its way during the animation. Half a fade in, it has to
  // lie strictly between the two ends.
  EXPECT_GT(hud->presentation().alpha, 0);
  EXPECT_LT(hud->presentation().alpha, 1);
  dispatch::main().advance(ProgressHUD::fadeDuration);
  EXPECT_EQ(hud->presentation().alpha, 1);

  screen->setFrame({{0, 0}, {480, 320}});
  EXPECT_EQ(hud->frame(), (Rect{{0, 0}, {480, 320}})) << "it follows its superview";
}

// The spinner turns on a screen where nothing else changes: it asks for its own square a few times
// a second by itself, and stops asking once the HUD has gone.
TEST_F(ProgressHUDTest, ItsSpinnerTurnsByItselfUntilItGoes) {
  auto hud = ProgressHUD::showHUDAddedTo(screen, false);
  ASSERT_TRUE(hud);
  screen->layoutIfNeeded();
  const auto& spinner = hud->activityIndicator();
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Forgets earlier damage, so the square found after 0.1 seconds must have been asked for in
    // this step.
    spinner->clearNeedsDisplay();
    dispatch::main().advance(0.1);
    EXPECT_EQ(spinner->damagedContentRect(), spinner->bounds());
  }
  hud->hide(false);
  dispatch::main().advance(1);
  EXPECT_EQ(dispatch::main().pendingCount(), 0u) << "a gone HUD leaves no timer";
}

TEST_F(ProgressHUDTest, HidingAllBeforeShowingLeavesOneHUD) {
  for (int i = 0; i < 2; ++i) {
    // Finds nothing in the first round; in the second it removes the HUD of the first without a
    // fade, before the new one is added.
    ProgressHUD::hideAllHUDsForView(screen, false);
    ProgressHUD::showHUDAddedTo(screen, true);
  }
  EXPECT_EQ(hudCount(*screen), 1u);

  // A HUD that is still fading out goes at once too.
  ProgressHUD::hideHUDForView(screen, true);
  EXPECT_EQ(hudCount(*screen), 1u);
  ProgressHUD::showHUDAddedTo(screen, false);
  // The two are the HUD still fading since the animated hide and the one just shown.
  EXPECT_EQ(ProgressHUD::hideAllHUDsForView(screen, false), 2u);
  EXPECT_EQ(hudCount(*screen), 0u);
  EXPECT_EQ(screen->subviews().size(), 1u);
}

TEST_F(ProgressHUDTest, HideForViewAnswersWhetherThereWasOne) {
  EXPECT_FALSE(ProgressHUD::hideHUDForView(screen, true));
  EXPECT_EQ(screen->subviews().size(), 1u);

  auto hud = ProgressHUD::showHUDAddedTo(screen, true);
  int completions = 0;
  hud->completionBlock = [&] { ++completions; };
  EXPECT_TRUE(ProgressHUD::hideHUDForView(screen, true));
  // True from the start of the fade, which is why the second hide finds no HUD to act on.
  EXPECT_TRUE(hud->hasFinished());
  EXPECT_FALSE(ProgressHUD::hideHUDForView(screen, true)) << "a fading HUD is already hidden";
  EXPECT_EQ(hud->superview(), screen) << "still fading";
  dispatch::main().advance(ProgressHUD::fadeDuration);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(hud->activityIndicator()->isAnimating());
}

TEST_F(ProgressHUDTest, HidesAfterADelayOnTheMainQueue) {
  auto hud = ProgressHUD::showHUDAddedTo(screen, false);
  std::vector<std::string> calls;
  hud->completionBlock = [&] { calls.push_back("gone"); };
  hud->hide(true, 2.0);
  dispatch::main().advance(1.9);
  EXPECT_FALSE(hud->hasFinished());
  // Reaches the 2 seconds exactly: the hide begins here, and removal and completion take another
  // fade.
  dispatch::main().advance(0.1);
  EXPECT_TRUE(hud->hasFinished());
  EXPECT_EQ(hud->superview(), screen);
  dispatch::main().advance(ProgressHUD::fadeDuration);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"gone"}));

  // A direct hide replaces the delayed one: the completion runs once, at once.
  auto other = ProgressHUD::showHUDAddedTo(screen, false);
  int completions = 0;
  other->completionBlock = [&] { ++completions; };
  other->hide(true, 1.0);
  other->hide(false);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(other->superview(), nullptr);
  // Passes the moment the delayed hide was due, to show that it does not run the completion again.
  dispatch::main().advance(5);
  EXPECT_EQ(completions, 1);
}

TEST_F(ProgressHUDTest, KeptWhenNotRemovedOnHide) {
  auto hud = ProgressHUD::showHUDAddedTo(screen, false);
  // Hiding then leaves the HUD in place with alpha 0. HUDForView does not report it until show()
  // brings the same object back.
  hud->setRemoveFromSuperViewOnHide(false);
  hud->hide(false);
  EXPECT_EQ(hud->superview(), screen);
  EXPECT_EQ(hud->alpha(), 0);
  EXPECT_EQ(ProgressHUD::HUDForView(screen), nullptr);
  hud->show(false);
  EXPECT_EQ(hud->alpha(), 1);
  EXPECT_EQ(ProgressHUD::HUDForView(screen), hud);
}

// The bezel is centred on {160, 240} and leaves 20 points around its content. The spinner's 37
// points give 37 + 40 = 77, starting at 160 - 38.5 = 121.5. "Downloading" has 11 characters, so 88
// + 40 = 128 wide; its height is 20 + 37 + 4 + 20 + 20 = 101, with 4 points between ring and
// label. "Found TV" in details type is 8 * 6 + 40 = 88 wide and 15 + 40 = 55 high.
TEST_F(ProgressHUDTest, TheBezelFitsItsContent) {
  // Bold 16 points: 8 points a character, lines 20 points high; bold 12: 6 and 15.
  struct Case {
    std::string name;
    Mode mode;
    std::string label;
    std::string details;
    Rect bezel;
    Rect indicator;
  };
  const std::vector<Case> cases = {
      {"spinner", Mode::indeterminate, "", "", {{121.5, 201.5}, {77, 77}}, {{141.5, 221.5}, {37, 37}}},
      {"ring with a label",
       Mode::annularDeterminate,
       "Downloading",
       "",
       {{96, 189.5}, {128, 101}},
       {{141.5, 209.5}, {37, 37}}},
      {"bar", Mode::determinateHorizontalBar, "", "", {{80, 215}, {160, 50}}, {{100, 235}, {120, 10}}},
      {"text only", Mode::text, "", "Found TV", {{116, 212.5}, {88, 55}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hud = ProgressHUD::showHUDAddedTo(screen, false);
    hud->setMode(c.mode);
    hud->setLabelText(c.label);
    hud->setDetailsLabelText(c.details);
    hud->layoutIfNeeded();
    EXPECT_EQ(hud->bezelRect(), c.bezel);
    EXPECT_EQ(hud->indicatorRect(), c.indicator);
    EXPECT_EQ(hud->activityIndicator()->isAnimating(), c.mode == Mode::indeterminate);
    EXPECT_EQ(hud->label()->isHidden(), c.label.empty());
    EXPECT_EQ(hud->detailsLabel()->isHidden(), c.details.empty());
    if (!c.label.empty()) {
      EXPECT_EQ(hud->label()->frame(), (Rect{{116, 250.5}, {88, 20}}));
    }
    // Leaves the screen free of HUDs for the next case.
    ProgressHUD::hideAllHUDsForView(screen, false);
  }

  auto hud = ProgressHUD::showHUDAddedTo(screen, false);
  // Progress is kept within 0 to 1: -1 becomes 0 and 3 becomes 1.
  for (auto [given, kept] : {std::pair{0.4, 0.4}, {-1.0, 0.0}, {3.0, 1.0}}) {
    hud->setProgress(given);
    EXPECT_EQ(hud->progress(), kept);
  }
}

TEST_F(ProgressHUDTest, TouchesDoNotReachTheScreenUnderIt) {
  auto button = std::make_shared<ui::Control>(Rect{{100, 200}, {120, 80}});
  screen->addSubview(button);
  int taps = 0;
  button->addTarget(this, ui::ControlEvent::touchUpInside, [&] { ++taps; });
  ui::EventDispatcher dispatcher(screen);
  // The control tap: the point lies inside the button, so a count that stays at 1 later is the
  // HUD's doing.
  dispatcher.tap({150, 240});
  EXPECT_EQ(taps, 1);
  ProgressHUD::showHUDAddedTo(screen, false);
  dispatcher.tap({150, 240});
  dispatcher.tap({10, 10});
  EXPECT_EQ(taps, 1);
  ProgressHUD::hideHUDForView(screen, false);
  dispatcher.tap({150, 240});
  EXPECT_EQ(taps, 2);
}

}  // namespace
