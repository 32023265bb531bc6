// Escape closes the top-most thing of the key window as its Cancel, close or back button would,
// and never the window's root screen.

#include "platform/ui/KeyboardCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/AlertAction.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PopoverMenu.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

// A screen that shows something passing (a picker of its own) which Escape closes first.
class PickerScreen : public ui::ViewController {
 public:
  // The return value says whether the key was used up. An open picker takes one press and shuts;
  // with it shut the answer is false, so the key is free to act on something else.
  bool performEscape() override {
    if (!pickerOpen) return false;
    pickerOpen = false;
    return true;
  }
  // Tests set this directly and also read it as a probe: if it is still true after a press, the
  // key was not spent on this screen.
  bool pickerOpen = false;
};

// Every test starts from a 375 by 667 key window whose root is a navigation stack holding only
// `home_`, with its picker shut. The clock is virtual, so time passes only when a test advances
// it.
class EscapeKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
    ui::Screen::main().setSize({375, 667});
    window_ = ui::Window::make({{0, 0}, {375, 667}});
    home_ = std::make_shared<PickerScreen>();
    rootNavigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, rootNavigation_);
    window_->makeKeyAndVisible();
    settle();
  }
  // The root is detached before the window is released, and the queue is then drained so that
  // leftover work runs here and not in the next test. The screen and the text measurer are shared
  // by the whole process, so they are put back last.
  void TearDown() override {
    ui::setRootViewController(window_, nullptr);
    window_.reset();
    dispatch::main().runUntilIdle();
    ui::Screen::main().resetForTesting();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // Lets one virtual second of queued work run first and lays out afterwards, so that the layout
  // takes in what that work changed.
  void settle() {
    dispatch::main().advance(1.0);
    window_->layoutIfNeeded();
  }
  // Settles before returning, so callers can check the resulting state straight away. The result
  // is only whether the key was taken, not what it closed.
  bool escape() {
    const bool taken = ui::keyboard::escape();
    settle();
    return taken;
  }
  // Presents from `home_` but expects the navigation controller around it to report the
  // presentation, which is why the tests query `rootNavigation_`. The return type must be void for
  // ASSERT_EQ to compile here.
  void present(const ui::ViewControllerPtr& controller) {
    home_->present(controller, false);
    settle();
    ASSERT_EQ(rootNavigation_->presentedViewController(), controller);
  }

  ui::WindowPtr window_;
  // Kept as its concrete type so that tests can reach `pickerOpen`.
  std::shared_ptr<PickerScreen> home_;
  std::shared_ptr<ui::NavigationController> rootNavigation_;
};

TEST_F(EscapeKeyTest, TheRootScreenNeverGoesAndItsOwnPassingThingsCloseFirst) {
  EXPECT_FALSE(escape()) << "nothing to close on the home screen";
  EXPECT_EQ(rootNavigation_->topViewController(), home_);

  home_->pickerOpen = true;
  EXPECT_TRUE(escape());
  EXPECT_FALSE(home_->pickerOpen);
  EXPECT_FALSE(escape());

  // A screen pushed on the root's stack goes back as its back button would.
  auto pushed = ui::ViewController::make();
  rootNavigation_->push(pushed, false);
  settle();
  EXPECT_TRUE(escape());
  EXPECT_EQ(rootNavigation_->topViewController(), home_);
  // The stack is down to its root again, so the press finds nothing to close and is not taken.
  EXPECT_FALSE(escape());
}

TEST_F(EscapeKeyTest, APresentedScreenGoesAsItsCloseOrBackWouldAndOnlyTheTopMostOne) {
  auto first = ui::ViewController::make();
  auto sheet = ui::NavigationController::withRoot(first);
  // Tells the two ways of closing apart: a plain dismissal would also leave nothing presented, but
  // only the button's action raises this count.
  int closes = 0;
  // The action captures `sheet` by reference: a copied pointer would make the sheet own, through
  // its root's button, an action that owns the sheet.
  first->navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withTitle("Close", ui::BarButtonItemStyle::plain, [&](const ui::BarButtonItemPtr&) {
        ++closes;
        sheet->dismiss(false);
      }));
  present(sheet);
  auto second = ui::ViewController::make();
  sheet->push(second, false);
  settle();
  // Something open on the screen below stays: only the top-most thing closes.
  home_->pickerOpen = true;

  EXPECT_TRUE(escape());
  EXPECT_EQ(sheet->topViewController(), first) << "the pushed screen went back";
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(home_->pickerOpen);

  EXPECT_TRUE(escape());
  EXPECT_EQ(closes, 1) << "the root of the sheet closes through its own close button";
  EXPECT_EQ(rootNavigation_->presentedViewController(), nullptr);
  EXPECT_TRUE(home_->pickerOpen);

  // Without a close button of its own a presented screen is dismissed.
  present(ui::ViewController::make());
  EXPECT_TRUE(escape());
  EXPECT_EQ(rootNavigation_->presentedViewController(), nullptr);
  // Still open after three presses, so none of them fell through to the screen below.
  EXPECT_TRUE(home_->pickerOpen);
}

TEST_F(EscapeKeyTest, AnAlertGoesByItsCancelOrDismissButtonOrChoosingNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ui::AlertActionStyle>> actions;
    // Title of the one action expected to run.
    std::string ran;  // empty: the alert goes and runs no action
  };
  // The rows follow one rule: a cancel action wins; failing that, the single action that is not
  // destructive; failing that, none. Delete with a default Keep leaves one such action, so Keep
  // runs. Yes and No leave two, and a lone Delete leaves none, so nothing runs.
  const std::vector<Case> cases = {
      {"cancel among others",
       {{"Delete", ui::AlertActionStyle::destructive}, {"Keep", ui::AlertActionStyle::cancel}},
       "Keep"},
      {"a lone OK", {{"OK", ui::AlertActionStyle::defaultStyle}}, "OK"},
      {"the only choice that destroys nothing",
       {{"Delete", ui::AlertActionStyle::destructive}, {"Keep", ui::AlertActionStyle::defaultStyle}},
       "Keep"},
      {"two choices, none cancels",
       {{"Yes", ui::AlertActionStyle::defaultStyle}, {"No", ui::AlertActionStyle::defaultStyle}},
       ""},
      {"a lone destructive choice", {{"Delete", ui::AlertActionStyle::destructive}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto style : {ui::AlertControllerStyle::alert, ui::AlertControllerStyle::actionSheet}) {
      std::string ran;
      auto alert = ui::AlertController::make("Title", "Message", style);
      for (const auto& [title, actionStyle] : c.actions) {
        // The title is copied into the handler because `title` is a structured binding that ends
        // with this loop pass, while the handler runs later, during the Escape press.
        alert->addAction(ui::AlertAction::make(title, actionStyle,
                                               [&ran, title = title](const ui::AlertActionPtr&) { ran = title; }));
      }
      present(alert);
      EXPECT_TRUE(escape());
      EXPECT_EQ(ran, c.ran);
      EXPECT_EQ(rootNavigation_->presentedViewController(), nullptr);
      EXPECT_EQ(rootNavigation_->topViewController(), home_) << "only the alert goes";
      // A failed EXPECT does not end the test, so an alert that stayed is removed here; otherwise
      // it would still be up when the next row presents its own.
      if (rootNavigation_->presentedViewController()) {
        alert->dismiss(false);
        settle();
      }
    }
  }
}

TEST_F(EscapeKeyTest, AnOpenMenuClosesBeforeTheScreenItIsOn) {
  auto screen = ui::ViewController::make();
  present(screen);
  int chosen = 0;
  auto menu = ui::PopoverMenu::make({{1, "One", std::nullopt, std::nullopt, [&] { ++chosen; }}});
  menu->showFromRect({{10, 10}, {120, 44}}, screen->view());
  settle();
  // Stops the test here if the menu is not up, since the first press would then be judged against
  // the wrong starting state.
  ASSERT_TRUE(menu->isOpen());

  EXPECT_TRUE(escape());
  EXPECT_FALSE(menu->isOpen());
  // Closing the menu must not count as choosing its item.
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(rootNavigation_->presentedViewController(), screen) << "the screen stays for a second Escape";

  EXPECT_TRUE(escape());
  EXPECT_EQ(rootNavigation_->presentedViewController(), nullptr);
}

// A presented split view: Escape goes back one screen in a column the user sees, the primary
// (front) column first, and closes the split view only when no shown column has a screen to go back
// from, by the close button of its primary column's root.
TEST_F(EscapeKeyTest, ASplitViewStepsBackInAShownColumnBeforeItCloses) {
  // Screen and window are resized together so that they agree; TearDown resets the screen for
  // later tests.
  ui::Screen::main().setSize({1024, 768});
  window_->setFrame({{0, 0}, {1024, 768}});
  auto split = std::make_shared<ui::SplitViewController>();
  auto list = ui::ViewController::make();
  auto primary = ui::NavigationController::withRoot(list);
  auto detailRoot = ui::ViewController::make();
  auto secondary = ui::NavigationController::withRoot(detailRoot);
  int closes = 0;
  list->navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withTitle("Close", ui::BarButtonItemStyle::plain, [&](const ui::BarButtonItemPtr&) {
        ++closes;
        split->dismiss(false);
      }));
  // Gives the detail's root a left button that is not a close button. The last step still expects
  // the Close of `list` to be the one that runs.
  detailRoot->navigationItem()->setLeftBarButtonItem(split->displayModeButtonItem());
  split->setViewControllers({primary, secondary});
  split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
  present(split);
  auto folder = ui::ViewController::make();
  auto subfolder = ui::ViewController::make();
  primary->push(folder, false);
  primary->push(subfolder, false);
  auto detailPage = ui::ViewController::make();
  secondary->push(detailPage, false);
  settle();

  // `before` prepares the press and may be null. The other fields describe the state after it, and
  // `closes` is a running total, not a count for that step.
  struct Step {
    const char* name;
    std::function<void()> before;
    ui::ViewControllerPtr primaryTop;
    ui::ViewControllerPtr secondaryTop;
    int closes;
  };
  // Order matters, as each row starts from the state the one before left. The primary stack begins
  // as list, folder, subfolder, so two presses bring it to `list`; the third only hides the
  // column, and the fourth takes `detailPage` off the secondary.
  const std::vector<Step> steps = {
      {"the primary column's top screen goes back first", nullptr, folder, detailPage, 0},
      {"then its next one", nullptr, list, detailPage, 0},
      // The column lies over the detail: it goes before the detail hears the key.
      {"then the overlaid column hides, at its root", nullptr, list, detailPage, 0},
      {"then the detail's", nullptr, list, detailRoot, 0},
      // A column the user does not see keeps its screens.
      {"a hidden primary column's screens stay",
       [&] {
         // Both columns get a screen to go back from, so the press has to choose: `folder` staying
         // on top shows that the hidden column was passed over.
         primary->push(folder, false);
         secondary->push(detailPage, false);
         split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
         settle();
       },
       folder, detailRoot, 0},
      {"an overlaid column at its root hides first",
       [&] {
         // Without this, `folder` would still be on the column's stack and the press would go back
         // from it instead of hiding the column.
         primary->popToRoot(false);
         split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
         settle();
       },
       list, detailRoot, 0},
      {"with nothing to go back from, the split view closes by the root's close button",
       [&] {
         // Side by side, the primary column no longer overlays the detail, so there is nothing to
         // hide and the press reaches the Close button.
         split->setPreferredDisplayMode(ui::SplitDisplayMode::allVisible);
         settle();
       },
       list, detailRoot, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Calling an empty std::function throws, so rows without preparation are skipped.
    if (step.before) step.before();
    EXPECT_TRUE(escape());
    EXPECT_EQ(primary->topViewController(), step.primaryTop);
    EXPECT_EQ(secondary->topViewController(), step.secondaryTop);
    EXPECT_EQ(closes, step.closes);
    // One comparison checks both directions: the split view must still be presented while the
    // count is 0 and be gone once it is 1.
    EXPECT_EQ(rootNavigation_->presentedViewController() == nullptr, step.closes > 0);
  }
  EXPECT_FALSE(escape()) << "home is left";
}

TEST_F(EscapeKeyTest, EditingEndsBeforeAnythingCloses) {
  auto screen = ui::ViewController::make();
  present(screen);
  auto field = std::make_shared<ui::TextField>(graphics::Rect{{10, 100}, {200, 30}});
  screen->view()->addSubview(field);
  // If the field were not editing, the first press would have no editing to end and the checks
  // below would prove nothing.
  ASSERT_TRUE(field->becomeFirstResponder());

  EXPECT_TRUE(escape());
  EXPECT_FALSE(field->isFirstResponder());
  // The first press is spent on ending the editing alone; the screen goes only with the second.
  EXPECT_EQ(rootNavigation_->presentedViewController(), screen);
  EXPECT_TRUE(escape());
  EXPECT_EQ(rootNavigation_->presentedViewController(), nullptr);
}

}  // namespace
