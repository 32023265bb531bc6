/*
 * Builds a DropdownMenu over a live window and navigation stack and checks where it sits, how it
 * opens and closes, and what a tap does. The fixture puts up the window first, then makeMenu
 * builds the menu on the screen's view and open() shows it and steps the main queue through the
 * animation. Taps go through an event dispatcher bound to the window, and chosen indices come back
 * through the menu's handler into a shared list. Model state such as isShown is read at once,
 * while positions and hiding are read after the queue has advanced.
 */
#include "app/Views/DropdownMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Point;

// The number in each title equals its row index, so a cell's text shows which row it was built
// for: titles(3) gives "Item 0" to "Item 2".
std::vector<std::string> titles(int count) {
  std::vector<std::string> made;
  for (int i = 0; i < count; ++i) made.push_back("Item " + std::to_string(i));
  return made;
}

class DropdownMenuTest : public testsupport::AppTest {
 protected:
  // The window must be key, with the navigation controller as its root, before a test makes a
  // menu, because that is where the menu looks for its navigation controller.
  void SetUp() override {
    AppTest::SetUp();
    window_ = ui::Window::make({{0, 0}, {375, 667}});
    screen_ = std::make_shared<ui::ViewController>();
    navigation_ = std::make_shared<ui::NavigationController>(screen_);
    ui::setRootViewController(window_, navigation_);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }
  // References go from the dispatcher and menu down to the window, then the queue is drained so
  // work still pending runs before the base fixture is torn down.
  void TearDown() override {
    touches_.reset();
    menu_.reset();
    navigation_.reset();
    screen_.reset();
    window_.reset();
    dispatch::main().runUntilIdle();
    AppTest::TearDown();
  }

  // The queue runs first so that the layout pass sees the changes made by queued blocks.
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // A menu over the screen's view, found through the key window's top-most controller.
  void makeMenu(int count, int selected = 0) {
    menu_ = DropdownMenu::make(nullptr, screen_->view(), selected, titles(count));
    // Indices are appended rather than replaced, so a handler called twice for one tap would show
    // up as two entries.
    menu_->didSelectItemAtIndexHandler = [this](int index) { chosen_.push_back(index); };
  }

  // Shows the menu and lets its animation finish.
  void open() {
    menu_->show();
    // Advancing by the menu's own configured duration keeps the tests right if the default
    // duration changes.
    dispatch::main().advance(menu_->dropdownConfig->animationDuration);
    settle();
  }

  // Gives the bar's lower edge in the coordinates of the screen's view, the same space as the
  // wrapper's frame, so the two can be compared directly.
  double barBottom() const {
    const auto& bar = navigation_->navigationBar();
    const graphics::Rect frame = bar->convertRect(bar->bounds(), screen_->view().get());
    return frame.origin.y + frame.size.height;
  }

  // The centre of row `row` on screen.
  Point rowCentre(int row) const {
    // Rows are 50 points high, so row 2 has its centre 50 * 2 + 25 = 125 points below the table's
    // top. This holds only while the table is not scrolled.
    const graphics::Rect table = menu_->tableView->convertRect(menu_->tableView->bounds(), nullptr);
    return {table.origin.x + table.size.width / 2, table.origin.y + 50 * row + 25};
  }

  // A missing cell records a failure and yields a default colour, so the test carries on to its
  // other checks instead of dereferencing null.
  graphics::Color textColour(int row) const {
    auto cell = menu_->tableView->cellForRow({0, row});
    EXPECT_TRUE(cell) << "row " << row << " is not on screen";
    return cell ? cell->textLabel()->textColor() : graphics::Color{};
  }

  ui::WindowPtr window_;
  std::shared_ptr<ui::ViewController> screen_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::unique_ptr<ui::EventDispatcher> touches_;
  std::shared_ptr<DropdownMenu> menu_;
  // Filled by the handler in call order and not emptied by makeMenu, so a test that makes several
  // menus clears it itself.
  std::vector<int> chosen_;
};

TEST_F(DropdownMenuTest, DropsFromUnderTheBarWithAtMostSixRows) {
  struct Case {
    int count;
    double height;
  };
  // Three rows need 3 * 50 = 150 points. Ten would need 500, but the table stops at six rows, 300
  // points, and scrolls the rest.
  for (const Case c : {Case{3, 150}, Case{10, 300}}) {
    SCOPED_TRACE(std::to_string(c.count) + " titles");
    makeMenu(c.count);
    ASSERT_EQ(menu_->menuWrapper->superview(), screen_->view());
    EXPECT_TRUE(menu_->menuWrapper->isHidden());
    EXPECT_EQ(menu_->navigationController.lock(), navigation_);
    // The table takes the right half of the 375-point width: it starts at 187.5 and is 187.5 wide.
    EXPECT_EQ(menu_->tableView->frame(), (graphics::Rect{{187.5, 0}, {187.5, c.height}}));
    EXPECT_DOUBLE_EQ(menu_->tableView->cornerRadius(), 5);

    menu_->showMenu();
    EXPECT_EQ(menu_->isShown, true);
    EXPECT_FALSE(menu_->menuWrapper->isHidden());
    EXPECT_DOUBLE_EQ(menu_->menuWrapper->frame().origin.y, barBottom());
    EXPECT_GT(barBottom(), 0);
    // Being the last subview puts the wrapper in front of the screen's other content.
    EXPECT_EQ(screen_->view()->subviews().back(), menu_->menuWrapper);
    // It starts just above the wrapper's top and slides down while the screen dims.
    EXPECT_DOUBLE_EQ(menu_->tableView->presentation().frame.origin.y, -c.height);
    EXPECT_DOUBLE_EQ(menu_->backgroundView->presentation().alpha, 0);
    dispatch::main().advance(menu_->dropdownConfig->animationDuration);
    settle();
    EXPECT_DOUBLE_EQ(menu_->tableView->presentation().frame.origin.y, 0);
    EXPECT_DOUBLE_EQ(menu_->backgroundView->presentation().alpha, 0.5);
    // All rows scroll in the table, above the one-point footer.
    EXPECT_EQ(menu_->tableView->contentSize().height, 50.0 * c.count + 1);
    // Takes this case's wrapper off the shared screen view so that the next case does not start
    // with it still there.
    menu_->menuWrapper->removeFromSuperview();
  }
}

TEST_F(DropdownMenuTest, ShowHideAndToggleActOnlyOnTheOtherState) {
  makeMenu(3);
  open();
  // A second show would start the drop again from above.
  menu_->show();
  EXPECT_DOUBLE_EQ(menu_->tableView->presentation().frame.origin.y, 0);
  // The position alone could match by chance of timing; the absence of animations shows that the
  // second show started nothing.
  EXPECT_FALSE(menu_->tableView->hasAnimations());

  menu_->toggle();
  // The flag flips as soon as closing starts, while the wrapper is hidden only once the animation
  // has run.
  EXPECT_EQ(menu_->isShown, false);
  dispatch::main().advance(menu_->dropdownConfig->animationDuration);
  settle();
  EXPECT_TRUE(menu_->menuWrapper->isHidden());
  // The closed table rests its full height, 3 * 50 points, above the wrapper's top, ready to slide
  // down again.
  EXPECT_DOUBLE_EQ(menu_->tableView->frame().origin.y, -150);

  menu_->hide();
  EXPECT_FALSE(menu_->tableView->hasAnimations());
  EXPECT_EQ(menu_->isShown, false);

  menu_->toggle();
  EXPECT_EQ(menu_->isShown, true);
  EXPECT_FALSE(menu_->menuWrapper->isHidden());
}

TEST_F(DropdownMenuTest, ShowingAgainWhileClosingKeepsTheMenuUp) {
  makeMenu(3);
  open();
  menu_->hide();
  // Stops halfway, so the close is still running when show is called. The later advance of two
  // durations passes the end of both animations, and a close that still finished its work would
  // hide the wrapper there.
  dispatch::main().advance(menu_->dropdownConfig->animationDuration / 2);
  menu_->show();
  dispatch::main().advance(menu_->dropdownConfig->animationDuration * 2);
  settle();
  EXPECT_EQ(menu_->isShown, true);
  EXPECT_FALSE(menu_->menuWrapper->isHidden());
  EXPECT_DOUBLE_EQ(menu_->tableView->frame().origin.y, 0);
}

TEST_F(DropdownMenuTest, RowTapReportsTheIndexClosesAndMarksTheRow) {
  struct Case {
    std::string name;
    bool handler;
    bool keepColours;
  };
  const std::vector<Case> cases = {
      {"with a handler", true, true},
      {"without a handler", false, true},
      {"colours left alone", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chosen_.clear();
    makeMenu(4, 0);
    // An empty handler must be skipped when a row is tapped; the row is still marked and the menu
    // still closes.
    if (!c.handler) menu_->didSelectItemAtIndexHandler = nullptr;
    // Set before the menu opens, so the colours checked below are those of cells shown with this
    // setting.
    menu_->dropdownConfig->shouldKeepSelectedCellColor = c.keepColours;
    open();
    const DropdownMenuConfig& look = *menu_->dropdownConfig;
    EXPECT_EQ(textColour(0), c.keepColours ? look.cellTextLabelSelectedColor : look.cellTextLabelColor);
    EXPECT_EQ(textColour(2), look.cellTextLabelColor);
    EXPECT_EQ(menu_->tableView->cellForRow({0, 2})->textLabel()->text(), "Item 2");

    touches_->tap(rowCentre(2));
    EXPECT_EQ(chosen_, c.handler ? std::vector<int>{2} : std::vector<int>{});
    EXPECT_EQ(menu_->isShown, false);
    // The new selection is in place already while the menu is still sliding away.
    EXPECT_EQ(menu_->tableView->selectedIndex, 2);
    dispatch::main().advance(look.animationDuration);
    settle();
    EXPECT_TRUE(menu_->menuWrapper->isHidden());

    // Opening a second time shows that the highlight has moved from row 0 to row 2, or that no row
    // has one when colours are left alone.
    open();
    EXPECT_EQ(textColour(2), c.keepColours ? look.cellTextLabelSelectedColor : look.cellTextLabelColor);
    EXPECT_EQ(textColour(0), look.cellTextLabelColor);
    menu_->menuWrapper->removeFromSuperview();
  }
}

TEST_F(DropdownMenuTest, TapOnTheDimmedScreenClosesWithoutChoosing) {
  makeMenu(3);
  open();
  // This point is left of the table, which starts at x = 187.5, and below its 150 points of rows,
  // so the tap lands on the dimmed background.
  touches_->tap({40, 600});
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(menu_->isShown, false);
  dispatch::main().advance(menu_->dropdownConfig->animationDuration);
  EXPECT_TRUE(menu_->menuWrapper->isHidden());
}

TEST_F(DropdownMenuTest, WithoutAKeyWindowTheMenuStaysEmpty) {
  // Everything that could keep the window alive is released, so there is no key window when the
  // menu is made. TearDown then resets pointers that are already null, which does nothing.
  touches_.reset();
  navigation_.reset();
  screen_.reset();
  window_.reset();
  ASSERT_EQ(ui::Window::keyWindow(), nullptr);
  auto container = ui::View::make({{0, 0}, {375, 667}});
  auto menu = DropdownMenu::make(nullptr, container, 0, titles(3));
  EXPECT_EQ(menu->menuWrapper, nullptr);
  EXPECT_EQ(menu->tableView, nullptr);
  // None of these calls has a table or wrapper to work on; they must return without touching the
  // container.
  menu->showMenu();
  menu->toggle();
  menu->setSelectedIndex(1);
  EXPECT_TRUE(container->subviews().empty());
}

}  // namespace
