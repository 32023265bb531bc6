/*
 * Covers the side menu's rows and the drop-down drawer. The row tests lay cells out in a window
 * under different screen sizes and read the label frames. The drawer tests load the menu, attach a
 * recording owner and send real taps through an event dispatcher, so hit testing, gesture and
 * delegate call are checked together. DrawerTest builds on SideMenuTest and shares its window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/DRMenu.h"
#include "app/Views/MenuDeviceCell.h"
#include "app/Views/MenuItemCell.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Point;
using graphics::Size;

class SideMenuTest : public testsupport::AppTest {
 protected:
  // The screen size is global state. Without the reset, the size set by one test would decide the
  // insets in the next.
  void TearDown() override {
    ui::Screen::main().resetForTesting();
    AppTest::TearDown();
  }
  // The cell as the tree shows it: `width` wide, laid out.
  template <typename Cell>
  std::shared_ptr<Cell> shown(int width, double height = 60) {
    // The width goes in twice: to make(), which builds the cell for it, and to the frame. The
    // window is laid out before returning, so callers can read label frames at once.
    auto cell = Cell::make(width);
    cell->setFrame({{0, 0}, {static_cast<double>(width), height}});
    window_->addSubview(cell);
    window_->layoutIfNeeded();
    return cell;
  }
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {1024, 768}});
};

TEST_F(SideMenuTest, TextInsetFollowsTheDeviceAndWidth) {
  struct Case {
    Size screen;
    int width;
    double inset;
  };
  // On the 375 point screen the inset stays 86 even for a cell 900 wide. On the 1024 point screen
  // it depends on the width, and 800 against 801 pins the step: 800 still gives 234, 801 gives
  // 334.
  const Case cases[] = {{{375, 667}, 375, 86}, {{375, 667}, 900, 86}, {{1024, 768}, 800, 234}, {{1024, 768}, 801, 334}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width) + " screen, width " + std::to_string(c.width));
    // Has to come before the cells are made, so that they are built under the case's screen.
    ui::Screen::main().setSize(c.screen);
    auto item = shown<MenuItemCell>(c.width);
    auto device = shown<MenuDeviceCell>(c.width);
    EXPECT_DOUBLE_EQ(item->titleLabel->frame().origin.x, c.inset);
    EXPECT_DOUBLE_EQ(device->titleLabel->frame().origin.x, c.inset);
    EXPECT_DOUBLE_EQ(device->hostLabel->frame().origin.x, c.inset);
    EXPECT_EQ(item->titleLabel->superview(), item) << "text sits on the cell itself";
  }
}

TEST_F(SideMenuTest, LongServerNameStopsShortOfTheEdgeAndSelectionIsTranslucentWhite) {
  auto cell = shown<MenuDeviceCell>(375);
  // Two hundred wide letters cannot fit in 375 points, so the trailing limit has to cut the title
  // off.
  cell->titleLabel->setText(std::string(200, 'W'));
  cell->hostLabel->setText("198.18.0.2");
  window_->layoutIfNeeded();
  const auto title = cell->titleLabel->frame();
  // The right edge may reach 355, 20 points short of the cell's edge. The 0.01 absorbs rounding in
  // layout.
  EXPECT_LE(title.origin.x + title.size.width, 375 - 20 + 0.01);
  EXPECT_NEAR(title.origin.y, 10, 0.01);
  // The host line hangs 4 points below the title's bottom: a title 20 high starting at 10 would
  // put it at 34.
  EXPECT_NEAR(cell->hostLabel->frame().origin.y, title.origin.y + title.size.height + 4, 0.01);

  cell->setSelected(true, false);
  // The colour is optional, so its presence is asserted before it is dereferenced below.
  ASSERT_TRUE(cell->selectedBackgroundView()->backgroundColor());
  EXPECT_EQ(*cell->selectedBackgroundView()->backgroundColor(), (graphics::Color{1, 1, 1, 0.3}));
}

// The drawer's owner: records what the rows hand over.
class RecordingOwner : public DRMenuProtocol {
 public:
  void toggleDrawerMenu() override { calls.push_back("toggle"); }
  void openAccount() override { calls.push_back("account"); }
  void openSettings() override { calls.push_back("settings"); }
  void openMoreProducts() override { calls.push_back("products"); }
  void openHelpMenu() override { calls.push_back("help"); }
  void confirmSignOut() override { calls.push_back("sign out"); }
  ui::ViewController& drawerPresenter() override { return *presenter; }
  std::vector<std::string> calls;
  ui::ViewControllerPtr presenter = ui::ViewController::make();
};

// Puts a loaded menu into the window with owner_ as its delegate. The fixture holds the owner for
// the whole test, so calls still arrive unless a test drops the delegate itself.
class DrawerTest : public SideMenuTest {
 protected:
  void SetUp() override {
    SideMenuTest::SetUp();
    menu_ = DRMenu::load();
    ASSERT_TRUE(menu_);
    menu_->menuDelegate = owner_;
    // Moves the menu away from the window's origin but keeps its loaded size, so a mix-up of view
    // and window coordinates would make taps miss.
    menu_->setFrame({{100, 100}, menu_->bounds().size});
    window_->addSubview(menu_);
    window_->layoutIfNeeded();
  }
  // Takes a point in the view's own coordinates. Converting to nullptr gives window coordinates,
  // which the dispatcher expects, and the queue is drained so that the tap's effects are visible
  // on return.
  void tapAt(const ui::ViewPtr& view, Point inView) {
    touches_.tap(view->convertPoint(inView, nullptr));
    dispatch::main().runUntilIdle();
  }
  DRMenuPtr menu_;
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  ui::EventDispatcher touches_{window_};
};

// Hiding the row takes 45 points off the panel, from 269 to 224. The visible state is checked
// first, so the second half proves a change.
TEST_F(DrawerTest, SignOutRowHidesAndThePanelShrinks) {
  // In unit coordinates {1, 0} is the top-right corner, the fixed point for scaling.
  EXPECT_EQ(menu_->anchorPoint(), (Point{1, 0}));
  menu_->hideRows(false);
  EXPECT_DOUBLE_EQ(menu_->menuHeight.lock()->constant(), 269);
  EXPECT_FALSE(menu_->signOutView.lock()->isHidden());
  menu_->hideRows(true);
  EXPECT_DOUBLE_EQ(menu_->menuHeight.lock()->constant(), 224);
  EXPECT_TRUE(menu_->signOutView.lock()->isHidden());
  EXPECT_DOUBLE_EQ(menu_->signOutTopToInfoBottomConstraint.lock()->constant(), 1);
}

TEST_F(DrawerTest, WidthIsTheWidestRowTextPlusFifty) {
  auto explore = menu_->exploreLabel.lock();
  explore->setText("A much longer text for the products row than any other row has");
  // Measures the same text in the same font with a label of its own, so the expected width does
  // not depend on fixed font metrics.
  auto fitted = ui::Label::make();
  fitted->setFont(explore->font());
  fitted->setText(explore->text());
  fitted->sizeToFit();
  EXPECT_DOUBLE_EQ(menu_->menuWidth(), fitted->frame().size.width + 50);
}

TEST_F(DrawerTest, RowsHandOverToTheOwner) {
  auto accountRow = menu_->signInOrUsernameView.lock();
  auto accountLabel = menu_->signInOrUsernameLabel.lock();
  accountLabel->setText("Sign in");
  window_->layoutIfNeeded();
  // The account row's tap is on its label, which takes taps over the whole row: its corners too.
  tapAt(accountRow, {accountRow->bounds().size.width - 3, 3});
  // Comparing the whole list also proves that one tap makes one call, not one from the row and
  // another from its label.
  EXPECT_EQ(owner_->calls, std::vector<std::string>{"account"});
  owner_->calls.clear();
  tapAt(accountLabel, {2, accountLabel->bounds().size.height / 2});
  EXPECT_EQ(owner_->calls, std::vector<std::string>{"account"});

  struct Case {
    std::weak_ptr<ui::View> row;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{menu_->exploreView, {"products"}},
                        {menu_->infoView, {"help"}},
                        {menu_->settingView, {"settings"}},
                        {menu_->signOutView, {"toggle"}}};  // nobody is signed in
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison sees the calls of this row alone.
    owner_->calls.clear();
    auto row = c.row.lock();
    tapAt(row, {row->bounds().size.width / 2, row->bounds().size.height / 2});
    EXPECT_EQ(owner_->calls, c.calls);
  }

  // A row of a drawer whose owner is gone does nothing.
  owner_->calls.clear();
  menu_->menuDelegate.reset();
  auto info = menu_->infoView.lock();
  tapAt(info, {info->bounds().size.width / 2, 10});
  EXPECT_TRUE(owner_->calls.empty());
}

// Drives the animation steps directly, without a running animation, and reads the state each one
// leaves.
TEST_F(DrawerTest, AnimationStepsScaleIntoTheCornerAndBack) {
  menu_->collapseAnimation();
  // The scale is tiny but not zero, so the transform can still be inverted.
  EXPECT_DOUBLE_EQ(menu_->transform().a, 1e-6);
  const auto frame = menu_->frame();
  // The menu starts at x = 100, so its right edge is 100 plus its width. The bounds ignore the
  // transform and still give the full width while the frame has shrunk.
  EXPECT_NEAR(frame.origin.x + frame.size.width, 100 + menu_->bounds().size.width, 0.01) << "the top-right stays";
  EXPECT_NEAR(frame.origin.y, 100, 0.01);
  menu_->expandAnimation();
  EXPECT_TRUE(menu_->transform().isIdentity());
  // Completion hides the menu and leaves the transform at identity, so the next showing starts at
  // full size.
  menu_->collapseCompletion();
  EXPECT_TRUE(menu_->isHidden());
  EXPECT_TRUE(menu_->transform().isIdentity());
}

}  // namespace
