/*
 * Checks which tab a tab bar controller selects, which appearance and containment events its
 * children get, and how the bar and the selected view share the space. Named logging controllers
 * write to one log, and a helper returns the same controller for the same name, so a test can
 * describe a change of tabs as two lists of names. Tests about events or layout make the tab bar
 * controller the root of a window, since appearance events are sent only while it is on screen. A
 * recording delegate shows that taps are put to it and that selections in code are not reported.
 */
#include "platform/ui/TabBarController.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Window.h"
#include "tests/ui/ControllerEventLog.h"

namespace {

using graphics::Rect;
using testing::ElementsAre;
using ui::TabBarController;
using ui::ViewControllerPtr;
using uitest::appearanceEvents;
using uitest::EventLog;
using uitest::LoggingController;

// Keeps questions and reports in separate lists, so a refused tap shows up in the first alone.
// Both methods dereference the title, so controllers used with it must have one.
class Delegate : public ui::TabBarControllerDelegate {
 public:
  bool tabBarControllerShouldSelect(TabBarController&, const ViewControllerPtr& controller) override {
    asked.push_back(*controller->title());
    return allow;
  }
  void tabBarControllerDidSelect(TabBarController&, const ViewControllerPtr& controller) override {
    selected.push_back(*controller->title());
  }

  // The answer to each shouldSelect question; a test flips it to refuse or accept the next tap.
  bool allow = true;
  std::vector<std::string> asked;
  std::vector<std::string> selected;
};

class TabBarControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->setSafeAreaInsets({20, 0, 34, 0});
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    // Taking the root away before running the queue lets the work this starts finish while the log
    // is still there.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }

  std::vector<ViewControllerPtr> tabs(const std::vector<std::string>& names) {
    std::vector<ViewControllerPtr> list;
    for (const auto& name : names) list.push_back(controller(name));
    return list;
  }
  // Finds or makes the controller of that name. Sharing instances is what lets a list before and a
  // list after a change contain the same controller, and lets a test get at a tab again by its
  // name.
  ViewControllerPtr controller(const std::string& name) {
    for (const auto& made : made_) {
      if (made->title() == name) return made;
    }
    made_.push_back(std::make_shared<LoggingController>(name, log_));
    return made_.back();
  }
  // The tab bar controller as the window's root, its first events forgotten.
  std::shared_ptr<TabBarController> shownTabs(const std::vector<std::string>& names) {
    auto tabsController = std::make_shared<TabBarController>();
    tabsController->setViewControllers(tabs(names));
    ui::setRootViewController(window_, tabsController);
    log_.clear();
    return tabsController;
  }

  // Declared before the controllers and the window so that it is destroyed after them, because the
  // controllers write to it.
  EventLog log_;
  std::vector<ViewControllerPtr> made_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 568}});
};

TEST_F(TabBarControllerTest, SelectionFollowsTheControllersWhenTheListChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    int selectedBefore;
    std::vector<std::string> after;
    int expectedIndex;
    const char* expectedController;  // nullptr: none
  };
  // In the first case B goes from index 1 to 2 and stays selected. In the third, index 3 does not
  // fit a list of two and becomes 1, which is F.
  const std::vector<Case> cases = {
      {"the selected controller moves with its new place", {"A", "B", "C"}, 1, {"C", "A", "B"}, 2, "B"},
      {"a removed selection keeps its index", {"A", "B", "C"}, 1, {"A", "D", "C"}, 1, "D"},
      {"an index beyond the new list is clamped to the last", {"A", "B", "C", "D"}, 3, {"E", "F"}, 1, "F"},
      {"an empty list selects nothing", {"A", "B"}, 1, {}, TabBarController::notFound, nullptr},
      {"a list after an empty one starts at the first", {}, TabBarController::notFound, {"A", "B"}, 0, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgetting the controllers gives each case fresh ones, with no parent left over from the
    // case before.
    made_.clear();
    auto tabsController = std::make_shared<TabBarController>();
    tabsController->setViewControllers(tabs(c.before));
    // With no tabs there is no index to select, and the assertion below checks that the controller
    // starts at notFound by itself.
    if (!c.before.empty()) tabsController->setSelectedIndex(c.selectedBefore);
    ASSERT_EQ(tabsController->selectedIndex(), c.selectedBefore);
    tabsController->setViewControllers(tabs(c.after));
    EXPECT_EQ(tabsController->selectedIndex(), c.expectedIndex);
    const auto selected = tabsController->selectedViewController();
    if (c.expectedController) {
      ASSERT_NE(selected, nullptr);
      EXPECT_EQ(selected->title(), c.expectedController);
    } else {
      EXPECT_EQ(selected, nullptr);
    }
    EXPECT_EQ(tabsController->children().size(), c.after.size()) << "the children are the controllers";
    // Controllers that were in the old list and in the new one must still have their parent after
    // the change.
    for (const auto& child : tabsController->viewControllers()) EXPECT_EQ(child->parent(), tabsController);
  }
}

TEST_F(TabBarControllerTest, OutOfRangeSelectionsAreIgnored) {
  auto tabsController = std::make_shared<TabBarController>();
  tabsController->setViewControllers(tabs({"A", "B"}));
  tabsController->setSelectedIndex(1);
  // Just below the range, just above it for two tabs, and the value that means no selection: none
  // of them may clear or move the selection.
  for (int index : {-1, 2, TabBarController::notFound}) {
    SCOPED_TRACE(index);
    tabsController->setSelectedIndex(index);
    EXPECT_EQ(tabsController->selectedIndex(), 1);
  }
  // A controller that is not among the tabs is ignored in the same way as a bad index.
  tabsController->setSelectedViewController(std::make_shared<ui::ViewController>());
  EXPECT_EQ(tabsController->selectedIndex(), 1);
  tabsController->setSelectedViewController(controller("A"));
  EXPECT_EQ(tabsController->selectedIndex(), 0);
}

TEST_F(TabBarControllerTest, OnlyTheSelectedChildAppearsAndSwitchingSwapsThem) {
  auto tabsController = std::make_shared<TabBarController>();
  tabsController->setViewControllers(tabs({"A", "B", "C"}));
  ui::setRootViewController(window_, tabsController);
  EXPECT_THAT(appearanceEvents(log_), ElementsAre("A.willAppear", "A.didAppear"));

  log_.clear();
  tabsController->setSelectedIndex(2);
  // The two transitions interleave: both controllers hear "will" before either hears "did", with
  // the leaving one first each time.
  EXPECT_THAT(log_, ElementsAre("A.willDisappear", "C.willAppear", "A.didDisappear", "C.didAppear"));
  // The deselected tab's view leaves the hierarchy rather than being hidden in it.
  EXPECT_EQ(controller("A")->view()->superview(), nullptr);
  EXPECT_EQ(controller("C")->view()->superview(), tabsController->view());

  log_.clear();
  tabsController->setSelectedIndex(2);
  EXPECT_TRUE(log_.empty()) << "selecting the selected tab again changes nothing";

  ui::setRootViewController(window_, nullptr);
  EXPECT_THAT(log_, ElementsAre("C.willDisappear", "C.didDisappear"));
  log_.clear();
  tabsController->setSelectedIndex(0);
  EXPECT_TRUE(log_.empty()) << "off screen, switching sends no appearance events";
}

TEST_F(TabBarControllerTest, ReplacingTheListOnScreenMovesTheControllersInAndOut) {
  auto tabsController = shownTabs({"A", "B"});
  tabsController->setViewControllers(tabs({"C", "B"}));
  // Index 0 stays selected, so C takes the place of A on screen. A is told it will leave before
  // anything else and that it has left only after its view has disappeared. B is in both lists and
  // gets no event.
  EXPECT_THAT(log_, ElementsAre("A.willMove(nil)", "C.willMove", "C.didMove", "A.willDisappear", "C.willAppear",
                                "A.didDisappear", "C.didAppear", "A.didMove(nil)"));
  EXPECT_EQ(controller("A")->parent(), nullptr);
  EXPECT_EQ(tabsController->selectedViewController(), controller("C"));
}

TEST_F(TabBarControllerTest, TheSelectedViewFillsTheSpaceAboveTheBar) {
  auto tabsController = shownTabs({"A", "B"});
  window_->layoutIfNeeded();
  const auto& bar = tabsController->tabBar();
  // The bar reaches into the bottom safe area (34 points).
  EXPECT_EQ(bar->frame(), (Rect{{0, 568 - 49 - 34}, {320, 49 + 34}}));
  // 568 - 49 - 34 = 485, so the view ends where the bar begins. It starts at 0 and so runs under
  // the top inset of 20.
  EXPECT_EQ(controller("A")->view()->frame(), (Rect{{0, 0}, {320, 568 - 49 - 34}}));
  ASSERT_EQ(bar->buttons().size(), 2u);
  EXPECT_EQ(bar->buttons()[0]->titleLabel()->text(), "A");
  EXPECT_TRUE(bar->buttons()[0]->isSelected());
  EXPECT_FALSE(bar->buttons()[1]->isSelected());

  tabsController->setTabBarHidden(true);
  window_->layoutIfNeeded();
  EXPECT_TRUE(bar->isHidden());
  // With the bar hidden the view takes the full 568, including the bottom safe area.
  EXPECT_EQ(controller("A")->view()->frame(), (Rect{{0, 0}, {320, 568}}));
}

TEST_F(TabBarControllerTest, TappingATabAsksTheDelegateAndSelects) {
  auto tabsController = shownTabs({"A", "B", "C"});
  auto delegate = std::make_shared<Delegate>();
  tabsController->setDelegate(delegate);
  // The buttons need their frames before a tap point can be worked out from them.
  window_->layoutIfNeeded();
  ui::EventDispatcher dispatcher(window_);
  // Gives the point in the window's coordinates, as the dispatcher expects. A y of 20 lies in the
  // upper 49 points of the bar, clear of the part that reaches into the safe area.
  const auto tabCentre = [&](std::size_t index) {
    const auto& button = tabsController->tabBar()->buttons()[index];
    return button->convertPoint({button->bounds().size.width / 2, 20}, nullptr);
  };

  // A refused tap asks the delegate but neither changes the selection nor reports one.
  delegate->allow = false;
  dispatcher.tap(tabCentre(1));
  EXPECT_THAT(delegate->asked, ElementsAre("B"));
  EXPECT_TRUE(delegate->selected.empty());
  EXPECT_EQ(tabsController->selectedIndex(), 0);

  delegate->allow = true;
  dispatcher.tap(tabCentre(2));
  EXPECT_EQ(tabsController->selectedIndex(), 2);
  EXPECT_THAT(delegate->selected, ElementsAre("C"));
  EXPECT_TRUE(tabsController->tabBar()->buttons()[2]->isSelected());

  tabsController->setSelectedIndex(0);
  EXPECT_THAT(delegate->selected, ElementsAre("C")) << "selections in code are not reported";
}

}  // namespace
