/*
 * Tests the tab selector inside a host screen built as the app builds it: a storyboard scene with
 * an embed segue that puts the selector into a tagged container. SetUp registers the scenes and
 * the segue, loads the screen and takes the selector that the segue handed over. Tests then set
 * items, tap through the event dispatcher, and read the result from the owner's recorded calls and
 * from the look of the rows.
 */
#include "app/Views/BMTabBarController.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;
using graphics::Point;
using Items = std::vector<BMTableViewCell::BMTableViewCellItems>;

// Links the segue registration to the container view. Both sides have to use the same tag, or the
// embed finds no place for the selector.
constexpr int kContainerTag = 23;

class RecordingOwner : public BMTabBarControllerDelegate {
 public:
  void tabBarDidClose() override { calls.push_back("close"); }
  void tabBarDidSelect(int index) override { calls.push_back("select " + std::to_string(index)); }
  std::vector<std::string> calls;
};

// A library screen with the selector's container, keeping the selector at its embed segue as
// the real screens do.
class LibraryScreen : public ui::ViewController {
 public:
  void prepareForSegue(ui::StoryboardSegue& segue, const std::any&) override {
    // Other segues are ignored by identifier before the destination's type is looked at.
    if (segue.identifier() != BMTabBarController::segueIdentifier) return;
    if (auto tabs = std::dynamic_pointer_cast<BMTabBarController>(segue.destination())) {
      selector = tabs;
      // The screen keeps the owner alive, so dropping the selector's delegate in a test leaves the
      // recorded calls readable.
      tabs->delegate = owner;
    }
  }
  BMTabBarControllerPtr selector;
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();

 protected:
  void viewDidLoad() override {
    // The container has to be tagged and in the view before the embed segues run, because they
    // look it up by tag.
    auto container = ui::View::make({{0, 64}, {375, 603}});
    container->setTag(kContainerTag);
    view()->addSubview(container);
    ui::performEmbedSegues(shared_from_this());
  }
};

// Tabs whose two icons tell apart by their size: 20 points plain, 24 chosen.
Items tabs(int count) {
  Items items;
  for (int i = 0; i < count; ++i) {
    // Each tab gets a title with its index, so markedRows() can also tell that rows are in the
    // right order.
    items.push_back({graphics::Image::solid({20, 20}, {0.5, 0.5, 0.5, 1}, true),
                     graphics::Image::solid({24, 24}, {0, 0.8, 0.8, 1}, true), "Tab " + std::to_string(i),
                     std::nullopt});
  }
  return items;
}

class TabSelectorTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Scenes and segue are registered before the storyboard creates the screen, which needs them
    // to embed the selector.
    BMTabBarController::registerScene("Main");
    ui::Storyboard::registerScene("Main", "library", [] { return std::make_shared<LibraryScreen>(); });
    ui::Storyboard::registerSegue("Main", "library",
                                  {BMTabBarController::segueIdentifier,
                                   BMTabBarController::sceneIdentifier,
                                   ui::SegueKind::embed,
                                   kContainerTag,
                                   {}});
    screen_ = ui::Storyboard("Main").instantiateViewController<LibraryScreen>("library");
    ASSERT_TRUE(screen_);
    ui::setRootViewController(window_, screen_);
    window_->layoutIfNeeded();
    // The screen's view has loaded by now, so prepareForSegue has stored the selector. A failed
    // ASSERT here makes the framework skip the test body.
    selector_ = screen_->selector;
    ASSERT_TRUE(selector_) << "the embed segue hands the selector to its screen";
    table_ = selector_->tableView.lock();
    ASSERT_TRUE(table_ && selector_->backView.lock() && selector_->tableViewHeightConstraint.lock());
  }
  void TearDown() override {
    // Takes the screen out of the window before the base tear-down, and clears the registries
    // last, so that no scene or nib registered here is left for the next test.
    ui::setRootViewController(window_, nullptr);
    AppTest::TearDown();
    ui::Storyboard::removeAllForTesting();
    ui::NibRegistry::removeAllForTesting();
  }

  void tapAt(const ui::ViewPtr& view, Point inView) {
    touches_.tap(view->convertPoint(inView, nullptr));
    // Advances the clock as well as draining the queue, so timed work started by the tap has ended
    // too.
    dispatch::main().advance(1);
  }
  void tapRow(int row) {
    // Layout first: after setItems() the table may not have built its cells yet, and cellForRow
    // would have none to give.
    window_->layoutIfNeeded();
    auto cell = table_->cellForRow({0, row});
    // Returns from this helper alone. The test goes on and fails again at its own checks.
    ASSERT_TRUE(cell);
    tapAt(cell, {cell->bounds().size.width / 2, cell->bounds().size.height / 2});
  }
  std::shared_ptr<BMTableViewCell> row(int index) {
    window_->layoutIfNeeded();
    return std::dynamic_pointer_cast<BMTableViewCell>(table_->cellForRow({0, index}));
  }
  // Which rows show the chosen look; each row's icon, colour and check mark must agree.
  std::vector<int> markedRows() {
    // Takes the check mark as the reference and holds the icon and title colour to it. The indices
    // it returns let a test state the whole expected marking, such as {2}, so a second marked row
    // fails as well.
    std::vector<int> marked;
    const Color label = *graphics::namedColor("Label");
    for (int i = 0; i < table_->numberOfRows(0); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      auto cell = row(i);
      if (!cell) {
        ADD_FAILURE() << "not a tab row";
        continue;
      }
      const bool check = !cell->checkImageView.lock()->isHidden();
      // A width of 24 is the chosen icon made by tabs(); the plain one is 20 wide.
      const bool icon = cell->mediaImageView.lock()->image()->size().width == 24;
      const Color colour = cell->mediaTitleLabel.lock()->textColor();
      EXPECT_EQ(cell->mediaTitleLabel.lock()->text(), "Tab " + std::to_string(i));
      EXPECT_EQ(colour, check ? (Color{0, 0.8, 0.8, 1}) : label);
      EXPECT_EQ(icon, check);
      if (check) marked.push_back(i);
    }
    return marked;
  }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {375, 667}});
  // Built from window_, so it has to be declared after it: members are initialised in declaration
  // order.
  ui::EventDispatcher touches_{window_};
  std::shared_ptr<LibraryScreen> screen_;
  BMTabBarControllerPtr selector_;
  ui::TableViewPtr table_;
};

TEST_F(TabSelectorTest, ListIsEmptyUntilItemsComeAndThenOneRowHighPerTab) {
  EXPECT_EQ(selector_->itemCount(), 0);
  EXPECT_TRUE(selector_->getItems().empty());
  EXPECT_EQ(table_->numberOfRows(0), 0);
  // The list is sized to hold its rows in full, so it has nothing to scroll.
  EXPECT_FALSE(table_->isScrollEnabled());
  EXPECT_FALSE(table_->clipsToBounds()) << "the shadow shows around the list";
  EXPECT_EQ(table_->shadowColor(), (Color{0.5, 0.5, 0.5, 1}));
  EXPECT_DOUBLE_EQ(table_->shadowOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(table_->shadowRadius(), 100);
  EXPECT_EQ(table_->shadowOffset(), (graphics::Size{0, 0}));
  EXPECT_EQ(table_->backgroundColor(), graphics::namedColor("Background"));

  selector_->setItems(tabs(4));
  window_->layoutIfNeeded();
  EXPECT_EQ(selector_->itemCount(), 4);
  EXPECT_EQ(selector_->getItems().size(), 4u);
  // Four rows of 44 points give 176. The constraint holds the value and the frame shows that
  // layout has applied it.
  EXPECT_DOUBLE_EQ(selector_->tableViewHeightConstraint.lock()->constant(), 176);
  EXPECT_DOUBLE_EQ(table_->frame().size.height, 176);
  EXPECT_DOUBLE_EQ(table_->rectForRow({0, 3}).size.height, 44);
  EXPECT_EQ(table_->visibleCells().size(), 4u);
  // The first tab is chosen as soon as items arrive, without a tap.
  EXPECT_EQ(markedRows(), std::vector<int>{0});
  // Rows shorter than the list rows they are made from keep icon and title on one middle line.
  auto first = row(0);
  const auto icon = first->mediaImageView.lock()->frame();
  const auto title = first->mediaTitleLabel.lock()->frame();
  // The middle of a 44 point row is 22.
  EXPECT_DOUBLE_EQ(icon.origin.y + icon.size.height / 2, 22);
  EXPECT_DOUBLE_EQ(title.origin.y + title.size.height / 2, 22);
}

TEST_F(TabSelectorTest, ChoosingARowReportsItAndMovesTheMark) {
  selector_->setItems(tabs(4));
  tapRow(2);
  // One tap gives one report with the row's index, and setting the items beforehand reported
  // nothing.
  EXPECT_EQ(screen_->owner->calls, std::vector<std::string>{"select 2"});
  EXPECT_EQ(selector_->currentSelectedIndex, 2);
  EXPECT_EQ(markedRows(), std::vector<int>{2});

  // Without an owner the choice is still kept.
  selector_->delegate.reset();
  // The index and the mark move, while the owner's list stays at the one call from before.
  tapRow(1);
  EXPECT_EQ(selector_->currentSelectedIndex, 1);
  EXPECT_EQ(markedRows(), std::vector<int>{1});
  EXPECT_EQ(screen_->owner->calls.size(), 1u);
}

// Covers the two ways to close, a tap on the back view and a direct close(), which report alike.
TEST_F(TabSelectorTest, TapOutsideTheListCloses) {
  selector_->setItems(tabs(3));
  window_->layoutIfNeeded();
  auto back = selector_->backView.lock();
  // Three rows end at 132, so a y of 232 is well below the list and the tap reaches the view
  // behind it.
  const Point belowList{100, 3 * 44 + 100};

  tapAt(back, belowList);
  EXPECT_EQ(screen_->owner->calls, std::vector<std::string>{"close"});

  selector_->close();
  EXPECT_EQ(screen_->owner->calls, (std::vector<std::string>{"close", "close"}));

  selector_->delegate.reset();
  tapAt(back, belowList);
  EXPECT_EQ(screen_->owner->calls.size(), 2u) << "nobody to tell";
}

TEST_F(TabSelectorTest, ReplacingTheTabsKeepsTheChoiceWithinTheList) {
  selector_->setItems(tabs(4));
  tapRow(3);
  // With the same number of tabs the choice of row 3 survives, although the items are new objects.
  selector_->setItems(tabs(4));
  EXPECT_EQ(selector_->currentSelectedIndex, 3);
  EXPECT_EQ(markedRows(), std::vector<int>{3});

  // Index 3 does not exist among two tabs, so the choice falls to the last one, 1, and the height
  // shrinks to 2 * 44 = 88.
  selector_->setItems(tabs(2));
  window_->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(table_->frame().size.height, 88);
  EXPECT_EQ(selector_->currentSelectedIndex, 1);
  EXPECT_EQ(markedRows(), std::vector<int>{1});
}

}  // namespace
