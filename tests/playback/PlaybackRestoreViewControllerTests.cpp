/*
 * Drives the resume prompt as a user would, with taps sent into a phone-sized window, and checks
 * its layout, what each tap chooses and when the choice is told. The fixture puts a plain page in
 * the window, presents the prompt over it and moves the main queue's clock past the fade, so that
 * checks see a finished screen. Taps are aimed from the measured frames, converted to window
 * coordinates. A recording delegate, shared by the cases of a test, collects the choices in order.
 */
#include "app/playback/PlaybackRestoreViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr graphics::Size kPhone{375, 667};

class Choices : public PlaybackRestoreViewControllerDelegate {
 public:
  void playbackRestoreDidChooseResume() override { made.push_back("resume"); }
  void playbackRestoreDidChooseStartOver() override { made.push_back("start over"); }
  std::vector<std::string> made;
};

// The page has to be the window's root before a prompt is presented on it, and the touch
// dispatcher is made last because it works on the finished window.
class PlaybackRestoreTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    window_ = ui::Window::make({{0, 0}, kPhone});
    page_ = ui::ViewController::make();
    ui::setRootViewController(window_, page_);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }

  // Releases in the reverse order of use: the dispatcher made on the window goes first, then the
  // prompt, the page that presented it, and the window.
  void TearDown() override {
    touches_.reset();
    prompt_.reset();
    page_.reset();
    window_.reset();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Queued work runs before the layout pass, so that frames read afterwards include what that work
  // changed.
  void settle() {
    dispatch::main().runUntilIdle();
    if (window_) window_->layoutIfNeeded();
  }

  // As the video page shows it.
  void showPrompt(bool withDelegate = true) {
    // A new prompt each time, so a case never meets one that has already been answered.
    prompt_ = std::make_shared<PlaybackRestoreViewController>();
    if (withDelegate) prompt_->delegate = choices_;
    prompt_->setModalPresentationStyle(ui::ModalPresentationStyle::overFullScreen);
    prompt_->setModalTransitionStyle(ui::ModalTransitionStyle::crossDissolve);
    page_->present(prompt_, true);
    dispatch::main().advance(ui::ViewController::transitionDuration);
    settle();
    ASSERT_EQ(page_->presentedViewController(), prompt_);
  }

  graphics::Rect inWindow(const ui::ViewPtr& view) const { return view->convertRect(view->bounds(), nullptr); }
  graphics::Point centreOf(const graphics::Rect& r) const {
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
  }

  // The first settle runs what the tap queued; the clock then moves by one transition, so a
  // dismissal begun by the tap has ended when the caller checks.
  void tapAt(graphics::Point point) {
    touches_->tap(point);
    settle();
    dispatch::main().advance(ui::ViewController::transitionDuration);
    settle();
  }

  ui::WindowPtr window_;
  std::shared_ptr<ui::ViewController> page_;
  std::shared_ptr<PlaybackRestoreViewController> prompt_;
  std::shared_ptr<Choices> choices_ = std::make_shared<Choices>();
  std::unique_ptr<ui::EventDispatcher> touches_;
};

TEST_F(PlaybackRestoreTest, PanelHoldsTheQuestionAndTheButtonInTheMiddleOfADimmedScreen) {
  showPrompt();
  EXPECT_EQ(prompt_->view()->backgroundColor(), (graphics::Color{0, 0, 0, 0.3}));
  EXPECT_EQ(prompt_->view()->frame().size, kPhone);
  EXPECT_TRUE(page_->view()->isDescendantOf(window_.get())) << "the page stays visible under the prompt";

  const auto panel = prompt_->panelView->frame();
  EXPECT_EQ(panel.size.width, PlaybackRestoreViewController::panelWidth);
  // On the 375 by 667 screen the panel's centre has to be at 187.5, 333.5, whatever its height.
  EXPECT_DOUBLE_EQ(panel.origin.x + panel.size.width / 2, kPhone.width / 2);
  EXPECT_DOUBLE_EQ(panel.origin.y + panel.size.height / 2, kPhone.height / 2);
  EXPECT_EQ(prompt_->panelView->backgroundColor(), (graphics::Color{1, 1, 1, 1}));
  EXPECT_EQ(prompt_->panelView->cornerRadius(), 2);

  const auto title = prompt_->titleLabel->frame();
  EXPECT_EQ(title.origin, (graphics::Point{20, 30}));
  // The 40 is the left inset of 20 and an equal one on the right.
  EXPECT_EQ(title.size.width, PlaybackRestoreViewController::panelWidth - 40);
  EXPECT_GT(title.size.height, 0);
  EXPECT_EQ(prompt_->titleLabel->text(), "Where would you like to start?");
  EXPECT_EQ(prompt_->titleLabel->numberOfLines(), 0);
  EXPECT_EQ(prompt_->titleLabel->textAlignment(), ui::TextAlignment::center);

  const auto button = prompt_->resumeButton->frame();
  EXPECT_EQ(button.size,
            (graphics::Size{PlaybackRestoreViewController::buttonWidth, PlaybackRestoreViewController::buttonHeight}));
  // The title's height depends on its text, so the button's place is checked relative to the
  // title's bottom edge: a title 24 high, starting at 30, puts the button at 74.
  EXPECT_EQ(button.origin.y, title.origin.y + title.size.height + 20);
  EXPECT_DOUBLE_EQ(button.origin.x + button.size.width / 2, panel.size.width / 2);
  EXPECT_GT(panel.size.height, button.origin.y + button.size.height) << "the panel holds the button";
  EXPECT_EQ(prompt_->resumeButton->backgroundColor(), (graphics::Color{0, 0.8, 0.8, 1}));
  EXPECT_EQ(prompt_->resumeButton->title(ui::ControlState::normal), "Resume playback");
}

// Taps on the panel leave the prompt open; the button resumes; anywhere on the dimmed area starts
// over. Every choice closes the prompt, with or without a delegate.
TEST_F(PlaybackRestoreTest, TapsChooseByWhereTheyLand) {
  enum class Spot { title, panelCorner, button, above, below, beside };
  struct Case {
    const char* name;
    Spot spot;
    bool withDelegate;
    bool closes;
    std::vector<std::string> choices;
  };
  const std::vector<Case> cases = {
      {"the question", Spot::title, true, false, {}},
      {"the panel's empty corner", Spot::panelCorner, true, false, {}},
      {"the resume button", Spot::button, true, true, {"resume"}},
      {"above the panel", Spot::above, true, true, {"start over"}},
      {"below the panel", Spot::below, true, true, {"start over"}},
      {"beside the panel", Spot::beside, true, true, {"start over"}},
      {"the button, no delegate", Spot::button, false, true, {}},
      {"the dimmed area, no delegate", Spot::above, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives each case; without this, an earlier choice would fail the next
    // comparison.
    choices_->made.clear();
    showPrompt(c.withDelegate);
    const auto panel = inWindow(prompt_->panelView);
    graphics::Point at;
    switch (c.spot) {
      case Spot::title:
        at = centreOf(inWindow(prompt_->titleLabel));
        break;
      case Spot::panelCorner:
        at = {panel.origin.x + 5, panel.origin.y + panel.size.height - 5};
        break;
      case Spot::button:
        at = centreOf(inWindow(prompt_->resumeButton));
        break;
      case Spot::above:
        // Halfway between the top of the screen and the panel: a panel starting at 200 is tapped
        // above at 100.
        at = {kPhone.width / 2, panel.origin.y / 2};
        break;
      case Spot::below:
        at = {kPhone.width / 2, panel.origin.y + panel.size.height + 40};
        // This point stays on the 667-high screen only while the panel's bottom edge is above 627.
        break;
      case Spot::beside:
        // The height is the panel's own middle, so only the horizontal position puts this tap
        // outside it.
        at = {panel.origin.x / 2, kPhone.height / 2};
        break;
    }
    tapAt(at);
    EXPECT_EQ(choices_->made, c.choices);
    EXPECT_EQ(page_->presentedViewController() == nullptr, c.closes);
    EXPECT_EQ(!prompt_->view()->isDescendantOf(window_.get()), c.closes);
    // A prompt left open would still occupy the page when the next case presents its own, so it is
    // removed here without animation.
    if (!c.closes) {
      page_->dismiss(false);
      settle();
    }
  }
}

// The page hears the choice while the prompt fades out, so that playback starts at once.
TEST_F(PlaybackRestoreTest, ChoiceIsToldRightAfterTheDismissalIsAsked) {
  showPrompt();
  // Taps directly, since tapAt would run the clock through the fade and the prompt would no longer
  // be in the middle of its dismissal.
  touches_->tap(centreOf(inWindow(prompt_->resumeButton)));
  EXPECT_EQ(choices_->made, std::vector<std::string>{"resume"});
  EXPECT_TRUE(prompt_->isBeingDismissed());
}

}  // namespace
