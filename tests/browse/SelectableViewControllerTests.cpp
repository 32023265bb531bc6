/*
 * Tests the screen that shows a media node either as a list or as a grid: switching between the
 * two with the selection carried over, which form is chosen at opening, and when the Select button
 * and the top bar appear. The real table serves as the list, while GridDouble is registered as the
 * grid scene and keeps what the screen hands it. Host plays an outer screen that lends its own
 * navigation bar item. A switch replaces the screen's child controller, so table() and grid() tell
 * by null which form is showing.
 */
#include "app/browse/SelectableViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/Util.h"
#include "platform/ui/NavigationItem.h"
#include "tests/browse/MediaListFixture.h"

namespace {

using browsetest::Type;
using ui::IndexPath;

// Stands in for the media grid: records what its host asks of it.
class GridDouble : public ui::ViewController, public MediaContainerProtocol {
 public:
  // Keeps the node alone; the filter, grouping and source type play no part in these tests.
  void setNode(const MediaNodePtr& n, MediaFilter, bool, MediaItemsRootSourceType) override { node = n; }
  void beginSelection(const ui::NavigationItemPtr& item) override {
    selecting = true;
    selectionItem = item;
  }
  void setShowWaiting(bool) override {}
  // The parameter hides the field of the same name, hence this->. The field is weak, so the child
  // does not keep its host alive.
  void setContainerViewController(const ui::ViewControllerPtr& host) override { this->host = host; }
  void selectAll(bool) override {}
  void setDisplayMode(DisplayMode) override {}
  // Paths are stored and handed back unchecked and in their order, which lets a test return rows
  // that do not exist.
  std::vector<IndexPath> selectedItems() override { return selected; }
  void setSelectedItems(const std::vector<IndexPath>& items) override { selected = items; }
  void endSelection(bool) override { selecting = false; }

  MediaNodePtr node;
  bool selecting = false;
  ui::NavigationItemPtr selectionItem;
  std::weak_ptr<ui::ViewController> host;
  std::vector<IndexPath> selected;
};

// Counts the selection reports and offers a navigation item of its own, so a test can see whether
// the buttons go there or to the screen's own bar.
class Host : public SelectStatusDelegate {
 public:
  void selectionDidChange() override { ++changes; }
  ui::NavigationItemPtr hostNavigationItem() override { return item; }
  int changes = 0;
  ui::NavigationItemPtr item = std::make_shared<ui::NavigationItem>();
};

class SelectableTest : public browsetest::MediaListTest {
 protected:
  // Must run before the screen first makes a grid, since the scene decides which class it gets.
  void registerGrid() {
    ui::Storyboard::registerScene("Main", SelectableViewController::gridSceneIdentifier,
                                  [] { return std::make_shared<GridDouble>(); });
  }
  // Null while the list is showing.
  std::shared_ptr<GridDouble> grid() { return std::dynamic_pointer_cast<GridDouble>(screen_->contentViewController); }
};

TEST_F(SelectableTest, SwitchingFormsDuringSelectionKeepsTheSelection) {
  registerGrid();
  albums({2, 3});
  // The form is stored before opening, so the screen starts as a list and the first switch leads
  // to the grid.
  DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Photo_Local, DisplayMode::list);
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  ASSERT_TRUE(table());
  EXPECT_FALSE(screen_->topView()->isHidden());
  EXPECT_EQ(screen_->thumbnailListLabel()->text(), localizedString("List_view"));

  tap(barButton(true));  // "Select"
  // The rows are picked last section first, so the check on the grid also shows that the order of
  // picking survives the switch.
  tapRow({1, 2});
  tapRow({0, 0});
  tap(screen_->viewStyleChangedButton());
  ASSERT_TRUE(grid()) << "the switch shows the grid";
  EXPECT_EQ(screen_->displayMode, DisplayMode::thumbnail);
  EXPECT_EQ(DisplayModeManager::shared().displayMode(Type::mediaItemsRootSourceType_Photo_Local),
            DisplayMode::thumbnail)
      << "the choice is kept for the source";
  EXPECT_EQ(screen_->thumbnailListLabel()->text(), localizedString("Thumbnail_view"));
  EXPECT_TRUE(screen_->isSelecting);
  EXPECT_TRUE(grid()->selecting);
  EXPECT_EQ(grid()->selectionItem, screen_->navigationItem()) << "no host delegate: the screen's own bar";
  EXPECT_EQ(grid()->selected, (std::vector<IndexPath>{{1, 2}, {0, 0}}));
  EXPECT_EQ(grid()->host.lock(), screen_);
  ASSERT_TRUE(grid()->node);
  EXPECT_EQ(grid()->node->item->id(), source_->root->id());

  // Back to the list, with a host that owns the bar: the grid's selection lands in the table.
  Host host;
  // The host lives on the stack, so this pointer gets a deleter that does nothing. The delegate is
  // cleared at the end of the test, before the host goes out of scope.
  auto shared = std::shared_ptr<Host>(&host, [](Host*) {});
  screen_->delegate = shared;
  // The albums hold 2 and 3 photos, so {4, 4} names a section that is not there and must be
  // dropped.
  grid()->selected = {{0, 1}, {1, 0}, {4, 4}};
  tap(screen_->viewStyleChangedButton());
  ASSERT_TRUE(table());
  // The new table has to load its rows before the carried selection can be checked against them.
  settle();
  EXPECT_TRUE(table()->isSelecting);
  EXPECT_EQ(table()->selectionNavigationItem(), host.item);
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 1}, {1, 0}}))
      << "the row that is not there is skipped";
  EXPECT_EQ(host.item->leftBarButtonItem()->title(), localizedString("Cancel")) << "the buttons are on the host's bar";
  EXPECT_TRUE(host.item->rightBarButtonItem()->isEnabled()) << "two items to play";
  // Ending the selection in the child must reach the screen, and the delegate hears exactly one
  // report in all since it was set.
  table()->endSelection(true);
  EXPECT_FALSE(screen_->isSelecting);
  EXPECT_EQ(host.changes, 1);
  screen_->delegate.reset();
}

TEST_F(SelectableTest, WithoutAGridInThisBuildTheListStays) {
  // A grid scene that makes nothing stands for a build without the grid.
  ui::Storyboard::registerScene("Main", SelectableViewController::gridSceneIdentifier, [] { return nullptr; });
  albums({1});
  DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Photo_Local, DisplayMode::list);
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  ASSERT_TRUE(table());
  // The switch finds no grid to show, so child, form, label and stored choice must all stay as
  // they were.
  tap(screen_->viewStyleChangedButton());
  EXPECT_TRUE(table()) << "the list is kept";
  EXPECT_EQ(screen_->displayMode, DisplayMode::list);
  EXPECT_EQ(screen_->thumbnailListLabel()->text(), localizedString("List_view"));
  EXPECT_EQ(DisplayModeManager::shared().displayMode(Type::mediaItemsRootSourceType_Photo_Local), DisplayMode::list);
  // log() shuts the logger down before it reads the file, so this check comes last.
  EXPECT_NE(log().find("the media grid is not available in this build"), std::string::npos);
}

// The test stores no form and asks for the grid at each opening. A container of class
// "storageFolder" or a source marked as DLNA must be listed all the same.
TEST_F(SelectableTest, FoldersAndServerNodesAreListedWhateverTheStoredForm) {
  registerGrid();
  struct Case {
    const char* name;
    std::optional<std::string> rootClass;
    bool dlna;
    bool listed;
  };
  const std::vector<Case> cases{
      {"an album of the library: the stored grid", std::nullopt, false, false},
      {"a folder", "storageFolder", false, true},
      {"a node of a media server", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_->root = fakes::container("0", c.rootClass);
    source_->dlna = c.dlna;
    // flat() appends under the root's id, so the items pile up over the cases; the checks look
    // only at the form shown.
    flat(2);
    open(Type::mediaItemsRootSourceType_Photo_Local, false, /*isTableView=*/false);
    EXPECT_EQ(table() != nullptr, c.listed);
    EXPECT_EQ(grid() != nullptr, !c.listed);
    EXPECT_EQ(DisplayModeManager::shared().displayMode(Type::mediaItemsRootSourceType_Photo_Local),
              DisplayMode::thumbnail)
        << "the stored form is not changed";
  }
}

TEST_F(SelectableTest, SelectButtonAndTopBarByHostAndSource) {
  struct Case {
    const char* name;
    Type type;
    bool hideTopView;
    bool selectButton;
    bool topBarShown;
  };
  const std::vector<Case> cases{
      {"a photo library", Type::mediaItemsRootSourceType_Photo_Local, false, true, true},
      {"a TV library starts without the button", Type::mediaItemsRootSourceType_TV, false, false, true},
      {"a page whose source is not known yet", Type::mediaItemsRootSourceType_Others, false, true, false},
      {"a host that hides the bar", Type::mediaItemsRootSourceType_Photo_Local, true, true, false},
  };
  flat(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen is set up by hand and without a node, so the source type and the top bar flag are
    // what the cases vary.
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<SelectableViewController>(
        SelectableViewController::sceneIdentifier);
    screen_->isTableView = true;
    screen_->shouldHideTopView = c.hideTopView;
    screen_->rootSourceType = c.type;
    navigation_ = NavigationController::withRoot(screen_);
    window_ = ui::Window::make({{0, 0}, browsetest::kPhone});
    ui::setRootViewController(window_, navigation_);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
    auto right = screen_->navigationItem()->rightBarButtonItem();
    EXPECT_EQ(right != nullptr, c.selectButton);
    if (right) {
      EXPECT_EQ(right->title(), localizedString("Select"));
    }
    EXPECT_EQ(!screen_->topView()->isHidden(), c.topBarShown);
    // The constraint holds the height kept free above the content: topBarHeight with the bar, 0
    // without. The content view must start exactly there.
    EXPECT_EQ(screen_->containerViewConstraint, c.topBarShown ? SelectableViewController::topBarHeight : 0);
    EXPECT_EQ(screen_->contentView()->frame().origin.y, screen_->containerViewConstraint);
    if (c.type == Type::mediaItemsRootSourceType_TV) {
      // The TV library's button appears only after this call; tapping it must then start selection
      // in the screen and in its child alike.
      screen_->showSelectButton();
      settle();
      ASSERT_TRUE(barButton(true));
      tap(barButton(true));
      EXPECT_TRUE(screen_->isSelecting);
      EXPECT_TRUE(table()->isSelecting) << "the button starts selection in the child";
    }
  }
}

TEST_F(SelectableTest, MovieNodeLeavesRoomForThePhoneTabBar) {
  flat(1);
  for (auto idiom : {foundation::UserInterfaceIdiom::phone, foundation::UserInterfaceIdiom::pad}) {
    foundation::DeviceInfo::setIdiom(idiom);
    open(Type::mediaItemsRootSourceType_Photo_Video_Hearthbox, false);
    screen_->setNode(rootNode(), MediaFilter::all, false, Type::mediaItemsRootSourceType_Photo_Video_Hearthbox);
    // The offset is checked at 0 for another source type first, so what follows can come only from
    // the change to the movie type. On a pad it stays 0 for both.
    EXPECT_EQ(screen_->contentViewBottomOffset, 0);
    screen_->setNode(rootNode(), MediaFilter::all, false, Type::mediaItemsRootSourceType_Movie);
    EXPECT_EQ(screen_->contentViewBottomOffset,
              idiom == foundation::UserInterfaceIdiom::phone ? SelectableViewController::tabBarInset : 0);
    EXPECT_TRUE(screen_->selectedItems().empty());
  }
}

}  // namespace
