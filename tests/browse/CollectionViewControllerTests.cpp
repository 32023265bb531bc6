/*
 * Tests the media grid, first its layout functions with tables of widths and node kinds, then a
 * CollectionViewController made from the storyboard and driven by taps in a test window. The
 * fixture's fake source answers browses at once from children_, whereas pictures, and the
 * durations of LateDurationItem, wait until a test calls the stored completion, so late and
 * out-of-order answers can be played. Screen tests call open() before show(), because show() hands
 * the node to the controller that open() created. The storyboard registry, screen and thumbnail
 * log are shared by the process and are reset between tests.
 */
#include "app/browse/CollectionViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaAlbumCollectionViewCell.h"
#include "app/Views/MediaCollectionViewHeader.h"
#include "app/Views/MediaFacesCollectionViewCell.h"
#include "app/Views/MediaRatedCollectionViewCell.h"
#include "app/Views/MediaVideoCollectionViewCell.h"
#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaGridLayout.h"
#include "app/browse/MediaImageCollectionViewCell.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

using fakes::FakeItem;
using fakes::FakeSource;
using Root = MediaItemsRootSourceType;
using NodeClass = MediaGridNodeClass;

// --- The size table ---

struct SizeCase {
  const char* name;
  double width;
  bool tablet;
  Root root;
  bool hasSubContainer;
  NodeClass nodeClass;
  int columns;
  graphics::Size size;
};

// The photo rows fit a gap of 2 between tiles and sides rounded down: at 375, three columns leave
// 371, and 371 / 3 gives 123; at 428, four leave 422, and 422 / 4 gives 105. Width alone does not
// decide the columns: at 300 a phone gets 2 and a tablet 3.
TEST(MediaGridLayout, ColumnsAndTileSizes) {
  const Root others = Root::mediaItemsRootSourceType_Others;
  const SizeCase cases[] = {
      {"phone photos 375", 375, false, others, false, NodeClass::other, 3, {123, 123}},
      {"phone photos 428", 428, false, others, false, NodeClass::other, 4, {105, 105}},
      {"phone photos 320", 320, false, others, false, NodeClass::other, 3, {105, 105}},
      {"marked 375", 375, false, others, false, NodeClass::marked, 3, {122, 122}},
      {"movies 375", 375, false, Root::mediaItemsRootSourceType_Movie, false, NodeClass::other, 3, {122, 183}},
      {"albums 375", 375, false, others, true, NodeClass::other, 3, {111, 145}},
      {"faces 375", 375, false, others, true, NodeClass::face, 3, {111, 161}},
      {"rated 375", 375, false, others, true, NodeClass::rated, 3, {111, 147}},
      {"tv episodes 375", 375, false, Root::mediaItemsRootSourceType_TV, false, NodeClass::other, 2, {186, 104}},
      {"tablet photos 768", 768, true, others, false, NodeClass::other, 7, {108, 108}},
      {"tablet photos 300", 300, true, others, false, NodeClass::other, 3, {98, 98}},
      {"phone photos 300", 300, false, others, false, NodeClass::other, 2, {149, 149}},
      // Narrower than one tile: one column, never a division by zero or a negative side.
      {"phone photos 50", 50, false, others, false, NodeClass::other, 1, {50, 50}},
      {"marked 40", 40, false, others, false, NodeClass::marked, 1, {36, 36}},
      {"movies 0", 0, false, Root::mediaItemsRootSourceType_Movie, false, NodeClass::other, 1, {0, 0}},
      {"albums 20", 20, false, others, true, NodeClass::other, 3, {0, 0}},
  };
  // Tiles need not be square: movies at 375 are 122 by 183, one and a half times as high as wide,
  // and albums, faces and rated tiles share a width of 111 but add 34, 50 and 36 to it for their
  // height.
  for (const auto& c : cases) {
    MediaGridMetrics m;
    m.width = c.width;
    m.rootViewWidth = c.width;
    m.tablet = c.tablet;
    m.rootSourceType = c.root;
    m.hasSubContainer = c.hasSubContainer;
    m.nodeClass = c.nodeClass;
    EXPECT_EQ(mediaGridColumns(m), c.columns) << c.name;
    EXPECT_EQ(mediaGridCellSize(m), c.size) << c.name;
  }
}

// The same places node has insets of 2 and 10 with hasSubContainer set and 0 without. The TV and
// movie libraries get none even when it is set, so the root is part of the decision, not just the
// node class.
TEST(MediaGridLayout, SectionInsets) {
  struct Case {
    Root root;
    bool hasSubContainer;
    NodeClass nodeClass;
    ui::EdgeInsets inset;
  };
  const Root others = Root::mediaItemsRootSourceType_Others;
  const Case cases[] = {
      {others, true, NodeClass::places, {2, 10, 2, 10}},
      {others, false, NodeClass::places, {0, 0, 0, 0}},
      {others, true, NodeClass::marked, {2, 2, 2, 2}},
      {others, false, NodeClass::other, {0, 0, 0, 0}},
      {others, true, NodeClass::other, {0, 10, 0, 10}},
      {Root::mediaItemsRootSourceType_TV, true, NodeClass::other, {}},
      {Root::mediaItemsRootSourceType_Movie, true, NodeClass::other, {}},
  };
  for (const auto& c : cases) {
    MediaGridMetrics m;
    m.width = 375;
    m.rootSourceType = c.root;
    m.hasSubContainer = c.hasSubContainer;
    m.nodeClass = c.nodeClass;
    const auto inset = mediaGridSectionInset(m);
    EXPECT_EQ(inset.top, c.inset.top);
    EXPECT_EQ(inset.left, c.inset.left);
    EXPECT_EQ(inset.bottom, c.inset.bottom);
    EXPECT_EQ(inset.right, c.inset.right);
  }
}

// --- The screen ---

std::shared_ptr<FakeItem> media(const std::string& id, BAItemType type, std::optional<std::string> itemClass = {},
                                std::optional<std::string> duration = {}) {
  return std::make_shared<FakeItem>(id, id, type, std::move(itemClass), std::move(duration));
}

// Holds one screen at a time. The map children_ is keyed by container id and stands for the whole
// library: show() fills it for the node on screen, and a test fills in the entries of nested
// containers itself before a grouped show().
class MediaGridTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fakes::thumbnailLog().clear();
    registerMainStoryboard();
    // Browses answer at once from the table of children below.
    source_->answerAtOnce = [this](const FakeSource::Request& request) {
      // Indexing the map adds an empty list for an unknown id, so a container without an entry
      // answers with an empty page and no error.
      const auto& all = children_[request.container->id()];
      // A page runs from firstIndex and stops at maxResults or at the end of the list: with 120
      // items, a request for 50 from index 100 gives 20.
      std::vector<BAMediaItemPtr> page;
      for (size_t i = static_cast<size_t>(request.firstIndex);
           i < all.size() && page.size() < static_cast<size_t>(request.maxResults); ++i)
        page.push_back(all[i]);
      request.callback(request.container, request.firstIndex, page, true, static_cast<int>(page.size()));
    };
  }

  void TearDown() override {
    // The host closes while grid_ still holds the controller, so the screen is taken down before
    // the fixture gives up its reference. The storyboard registry and screen are reset after that,
    // when the fixture no longer needs them.
    host_.close();
    grid_.reset();
    ui::Storyboard::removeAllForTesting();
    ui::Screen::main().resetForTesting();
    AppTest::TearDown();
  }

  // The screen size is set before the controller is created, so loading it already sees the right
  // size. A failed ASSERT_TRUE returns from open() alone, not from the calling test.
  void open(graphics::Size screen) {
    ui::Screen::main().setSize(screen);
    grid_ = ui::Storyboard::named("Main")->instantiateViewController<CollectionViewController>(
        CollectionViewController::sceneIdentifier);
    ASSERT_TRUE(grid_);
    grid_->photoLibrary = media::PhotoLibrary::make({}, root_.path() / "photo-cache");
    host_.show(grid_, screen);
  }

  void settle() { host_.settle(); }

  // The playback screen presented over the list, if any.
  std::shared_ptr<PreviewViewController> shownPreview() { return host_.presented<PreviewViewController>(); }

  MediaNodePtr show(const std::string& id, std::vector<BAMediaItemPtr> children, bool grouped = false,
                    Root root = Root::mediaItemsRootSourceType_Others, std::optional<std::string> itemClass = {}) {
    // The children must be in the map before setNode(), because the source answers a browse at
    // once and would otherwise send an empty page.
    children_[id] = std::move(children);
    auto node =
        MediaNode::make(std::make_shared<FakeItem>(id, "title " + id, BAItemType::container, itemClass), source_);
    grid_->setNode(node, MediaFilter::all, grouped, root);
    settle();
    return node;
  }

  void tap(const ui::ViewPtr& view) { host_.tap(view); }

  ui::CollectionViewCellPtr cell(int section, int row) { return grid_->collectionView()->cellForItem({section, row}); }

  // Null when the section has no header or the view is of another class, which lets a test check
  // for absence.
  std::shared_ptr<MediaCollectionViewHeader> header(int section) {
    return std::dynamic_pointer_cast<MediaCollectionViewHeader>(grid_->collectionView()->supplementaryView(
        ui::CollectionView::elementKindSectionHeader, ui::IndexPath{section, 0}));
  }

  // Builds the expected title from the localized text by replacing the 8 characters of "[NUMBER]"
  // with the count; a text without that marker comes back unchanged.
  std::string selectedTitle(size_t count) {
    auto text = localizedString("number_items_selected");
    if (auto at = text.find("[NUMBER]"); at != std::string::npos) text.replace(at, 8, std::to_string(count));
    return text;
  }

  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::map<std::string, std::vector<BAMediaItemPtr>> children_;
  std::shared_ptr<CollectionViewController> grid_;
  testsupport::ScreenHost host_;
};

TEST_F(MediaGridTest, TilesAtPhoneAndTabletWidthsAskThumbnailsAtThePixelSize) {
  struct Case {
    graphics::Size screen;
    graphics::Size tile;
  };
  for (const auto& c : {Case{{375, 667}, {123, 123}}, Case{{768, 1024}, {108, 108}}}) {
    open(c.screen);
    // Cleared after open(), so front() below is the first picture asked for by show().
    fakes::thumbnailLog().clear();
    show("photos", fakes::items(12, "p"));
    ASSERT_EQ(grid_->collectionView()->frame().size.width, c.screen.width);
    auto tile = cell(0, 0);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->frame().size, c.tile);
    // Pictures are asked for in pixels at two per point: a tile of 123 asks for 246, one of 108
    // for 216.
    EXPECT_EQ(grid_->thumbnailSize, (graphics::Size{c.tile.width * 2, c.tile.height * 2}));
    ASSERT_FALSE(fakes::thumbnailLog().empty());
    EXPECT_EQ(fakes::thumbnailLog().front().size, *grid_->thumbnailSize);
    // Starts the second width with a new screen and registry. Ending on SetUp() matters, because
    // the test framework calls TearDown() once more after the test.
    TearDown();
    SetUp();
  }
}

// An item whose duration is read from its file: the answer comes when the test gives it.
class LateDurationItem : public FakeItem {
 public:
  using FakeItem::FakeItem;
  // Keeps the completion instead of calling it. A new request adds to `pending`, so back() is the
  // newest one, and a test may call it at any moment, even after the tile has moved on.
  void loadDuration(std::function<void(std::optional<std::string>)> completion) override {
    pending.push_back(std::move(completion));
  }
  std::vector<std::function<void(std::optional<std::string>)>> pending;
};

TEST_F(MediaGridTest, ClipLengthsArriveLaterAndOnlyForTheClipStillShown) {
  open({375, 667});
  auto first = std::make_shared<LateDurationItem>("a.mp4", "a.mp4", BAItemType::videoItem);
  show("clips", {first});
  auto tile = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell(0, 0));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->duration.lock()->text(), "");
  ASSERT_FALSE(first->pending.empty());
  first->pending.back()("0:00:07");
  EXPECT_EQ(tile->duration.lock()->text(), "0:00:07");

  // The tile shows another clip before the first one's length arrives again.
  show("again", {first});
  auto second = std::make_shared<LateDurationItem>("b.mp4", "b.mp4", BAItemType::videoItem);
  show("others", {second});
  tile = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell(0, 0));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->duration.lock()->text(), "");
  // The tile now belongs to b.mp4, so the late answer for a.mp4 has to be dropped; otherwise it
  // would show 0:00:07 for the wrong clip.
  first->pending.back()("0:00:07");
  EXPECT_EQ(tile->duration.lock()->text(), "");
  ASSERT_FALSE(second->pending.empty());
  second->pending.back()("0:01:00");
  EXPECT_EQ(tile->duration.lock()->text(), "0:01:00");
}

// A tile reused for another item while the first item's picture is still on the way: the old
// request is cancelled, its late answer never shows, and the new item's picture does.
TEST_F(MediaGridTest, AReusedTileShowsOnlyItsNewestItemsPicture) {
  open({375, 667});
  show("photos", {media("a.jpg", BAItemType::imageItem)});
  auto tile = std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell(0, 0));
  ASSERT_TRUE(tile);
  auto picture = tile->image.lock();
  ASSERT_TRUE(picture && picture->image());
  const graphics::Size placeholder = picture->image()->pixelSize();
  auto asked = [](const std::string& id) {
    const auto& log = fakes::thumbnailLog();
    auto call = std::find_if(log.rbegin(), log.rend(), [&](const auto& entry) { return entry.itemId == id; });
    return call == log.rend() ? nullptr : &*call;
  };
  const fakes::ThumbnailCall* first = asked("a.jpg");
  ASSERT_TRUE(first);
  // Copied out before the next show(), which adds to the log and can move its entries. `cancelled`
  // points to the flag, so a cancellation made later is still seen through the copy.
  auto firstAnswer = first->completion;
  auto firstCancelled = first->cancelled;

  show("others", {media("b.jpg", BAItemType::imageItem)});
  ASSERT_EQ(cell(0, 0), tile) << "the same tile, reused";
  EXPECT_TRUE(*firstCancelled);
  firstAnswer(graphics::Image::solid({5, 5}, {1, 0, 0, 1}, true));
  ASSERT_TRUE(picture->image());
  EXPECT_EQ(picture->image()->pixelSize(), placeholder) << "the first item's picture never shows";

  const fakes::ThumbnailCall* second = asked("b.jpg");
  ASSERT_TRUE(second);
  second->completion(graphics::Image::solid({6, 6}, {0, 1, 0, 1}, true));
  ASSERT_TRUE(picture->image());
  EXPECT_EQ(picture->image()->pixelSize(), (graphics::Size{6, 6}));
}

TEST_F(MediaGridTest, CellKindsFollowTheNodes) {
  open({375, 667});
  show("mixed",
       {fakes::container("folder"), media("photo", BAItemType::imageItem),
        media("clip.final.mp4", BAItemType::videoItem, std::nullopt, "0:01:05"), media("song", BAItemType::audioItem),
        media("plain", BAItemType::item), std::make_shared<FakeItem>("person", "Ann", BAItemType::container, "Face")});
  // The item type picks the cell, with exceptions by item class: both the folder and the person
  // are containers, but "Face" gives the person a faces cell. Audio shares the video cell with its
  // duration hidden, and a plain item gets the image cell.
  EXPECT_TRUE(std::dynamic_pointer_cast<MediaAlbumCollectionViewCell>(cell(0, 0)));
  EXPECT_TRUE(std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell(0, 1)));
  auto video = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell(0, 2));
  ASSERT_TRUE(video);
  // Only the last extension is removed: "clip.final.mp4" becomes "clip.final".
  EXPECT_EQ(video->videoNameLabel.lock()->text(), "clip.final");
  EXPECT_EQ(video->duration.lock()->text(), "0:01:05");
  EXPECT_FALSE(video->duration.lock()->isHidden());
  auto song = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell(0, 3));
  ASSERT_TRUE(song);
  EXPECT_TRUE(song->duration.lock()->isHidden());
  EXPECT_EQ(song->duration.lock()->text(), "");
  EXPECT_TRUE(std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell(0, 4)));
  auto face = std::dynamic_pointer_cast<MediaFacesCollectionViewCell>(cell(0, 5));
  ASSERT_TRUE(face);
  EXPECT_EQ(face->title.lock()->text(), "Ann");

  // A folder in the movie library is a poster tile; the flat grid has no headers.
  show("movies", {fakes::container("film")}, false, Root::mediaItemsRootSourceType_Movie);
  EXPECT_TRUE(std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell(0, 0)));
  EXPECT_FALSE(header(0));

  // A rated section's tiles carry the star badge of their title.
  show("rated", {media("4-Star", BAItemType::container)}, false, Root::mediaItemsRootSourceType_Others, "Rated");
  auto rated = std::dynamic_pointer_cast<MediaRatedCollectionViewCell>(cell(0, 0));
  ASSERT_TRUE(rated);
  // Checked first so that a missing picture resource fails here and is not mistaken for a badge
  // that was not set.
  ASSERT_TRUE(graphics::Image::named("Thumb_Rate4"));
  EXPECT_TRUE(rated->ratedImage.lock()->image());
}

TEST_F(MediaGridTest, GroupedGridShowsHeadersAndAnEmptyPlacesNodeItsFooter) {
  open({375, 667});
  // In a grouped grid a child container becomes a section and its own children the tiles, so both
  // lists must exist before show().
  children_["day1"] = fakes::items(3, "a");
  children_["day2"] = fakes::items(2, "b");
  show("moments", {fakes::container("day1"), fakes::container("day2")}, true);
  ASSERT_EQ(grid_->collectionView()->numberOfSections(), 2);
  EXPECT_EQ(grid_->collectionView()->numberOfItems(0), 3);
  EXPECT_EQ(grid_->collectionView()->numberOfItems(1), 2);
  ASSERT_TRUE(header(0));
  EXPECT_EQ(header(0)->title.lock()->text(), "folder day1");
  EXPECT_EQ(header(0)->frame().size.height, 30);
  EXPECT_TRUE(header(0)->selectButton.lock()->isHidden());

  show("places", {}, false, Root::mediaItemsRootSourceType_Others, "Places");
  auto footer = grid_->collectionView()->supplementaryView(ui::CollectionView::elementKindSectionFooter, {0, 0});
  ASSERT_TRUE(footer);
  // The footer takes half the grid's height and depends on the item class "Places": the ordinary
  // empty node below gets none.
  EXPECT_EQ(footer->frame().size.height, grid_->collectionView()->frame().size.height / 2);
  show("empty", {}, false);
  EXPECT_FALSE(grid_->collectionView()->supplementaryView(ui::CollectionView::elementKindSectionFooter, {0, 0}));
}

TEST_F(MediaGridTest, TapsPickItemsAndTheBarCountsThem) {
  open({375, 667});
  show("photos", {media("song", BAItemType::audioItem), fakes::container("folder"),
                  media("photo", BAItemType::imageItem), media("clip", BAItemType::videoItem)});
  auto item = grid_->navigationItem();
  // A button and title of the screen's own, so that the end of the selection can be checked to put
  // both back.
  const auto oldRight = ui::BarButtonItem::withTitle("old");
  item->setRightBarButtonItem(oldRight);
  item->setTitle("Photos");
  grid_->beginSelection(item);
  EXPECT_EQ(item->leftBarButtonItem()->title(), localizedString("Cancel"));
  EXPECT_EQ(item->rightBarButtonItem()->title(), localizedString("Play"));
  EXPECT_FALSE(item->rightBarButtonItem()->isEnabled());
  EXPECT_EQ(item->title(), localizedString("select_items"));
  EXPECT_NE(item->title(), "select_items") << "a raw key in the title";

  tap(cell(0, 2));
  tap(cell(0, 0));
  tap(cell(0, 1));
  EXPECT_EQ(grid_->selectedItems(), (std::vector<ui::IndexPath>{{0, 2}, {0, 0}, {0, 1}}));
  EXPECT_EQ(item->title(), selectedTitle(3));
  EXPECT_EQ(item->title().value_or("").find("3"), 0u) << "the count shows, not the raw key";
  EXPECT_TRUE(item->rightBarButtonItem()->isEnabled());
  auto photo = std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell(0, 2));
  EXPECT_FALSE(photo->selectedImage.lock()->isHidden());
  EXPECT_FALSE(photo->selectedView.lock()->isHidden());
  tap(cell(0, 1));
  EXPECT_EQ(item->title(), selectedTitle(2));

  // Play: the picked playable items in the order they were picked, the playlist shown.
  item->rightBarButtonItem()->sendAction();
  settle();
  auto preview = shownPreview();
  ASSERT_TRUE(preview);
  // The folder was tapped off again, leaving photo (row 2) and song (row 0); they play in the
  // order of the taps, not of the grid.
  ASSERT_EQ(preview->playlist.size(), 2u);
  EXPECT_EQ(preview->playlist[0]->item->id(), "photo");
  EXPECT_EQ(preview->playlist[1]->item->id(), "song");
  EXPECT_EQ(preview->startIndex, 0);
  EXPECT_TRUE(preview->showPlaylist);
  EXPECT_FALSE(grid_->isSelecting);
  EXPECT_EQ(item->rightBarButtonItem(), oldRight);
  EXPECT_TRUE(oldRight->isEnabled());
  EXPECT_EQ(item->title(), "Photos");
  EXPECT_TRUE(photo->selectedImage.lock()->isHidden());

  // Outside the mode a tap opens the preview at the tapped item among the playable ones.
  dispatch::main().advance(ui::ViewController::transitionDuration);
  // The clock has first been moved past the presentation transition, so the dismissal does not
  // start while the preview is still appearing.
  host_.navigation->dismiss(false);
  settle();
  // Row 3 becomes start index 2, because the folder in row 1 is left out and the playlist is song,
  // photo, clip.
  tap(cell(0, 3));
  preview = shownPreview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->playlist.size(), 3u);
  EXPECT_EQ(preview->startIndex, 2);
  EXPECT_FALSE(preview->showPlaylist);
}

TEST_F(MediaGridTest, SectionButtonsAndSelectAll) {
  open({375, 667});
  children_["day1"] = fakes::items(3, "a");
  children_["day2"] = fakes::items(4, "b");
  show("moments", {fakes::container("day1"), fakes::container("day2")}, true);
  auto item = grid_->navigationItem();
  grid_->beginSelection(item);
  auto button = header(0)->selectButton.lock();
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(button->title(ui::ControlState::normal), localizedString("Select"));

  // One tile is already picked before the section button is used: the result has to be 3 paths, so
  // the picked one is not added twice.
  tap(cell(0, 1));
  ASSERT_TRUE(button->hasActions(ui::ControlEvent::touchUpInside));
  tap(button);
  EXPECT_EQ(grid_->selectedItems().size(), 3u);
  EXPECT_EQ(item->title(), selectedTitle(3));
  button = header(0)->selectButton.lock();
  EXPECT_EQ(button->title(ui::ControlState::normal), localizedString("deselect_all"));
  tap(button);
  EXPECT_TRUE(grid_->selectedItems().empty());
  EXPECT_FALSE(item->rightBarButtonItem()->isEnabled());

  grid_->selectAll(true);
  settle();
  // selectAll() lists paths by section, then row: 3 from the first and 4 from the second.
  EXPECT_EQ(grid_->selectedItems(),
            (std::vector<ui::IndexPath>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(header(1)->selectButton.lock()->title(ui::ControlState::normal), localizedString("deselect_all"));
  grid_->selectAll(false);
  settle();
  EXPECT_TRUE(grid_->selectedItems().empty());
  EXPECT_FALSE(item->rightBarButtonItem()->isEnabled());

  // A carried-over selection keeps only the paths that name items; a new node cancels the mode.
  grid_->setSelectedItems({{1, 3}, {0, 7}, {5, 0}});
  // Row 7 is beyond the 3 items of section 0 and section 5 does not exist, so both are dropped
  // without failing.
  EXPECT_EQ(grid_->selectedItems(), (std::vector<ui::IndexPath>{{1, 3}}));
  show("photos", fakes::items(2, "p"));
  EXPECT_FALSE(grid_->isSelecting);
  EXPECT_TRUE(grid_->selectedItems().empty());
  EXPECT_FALSE(shownPreview());
}

TEST_F(MediaGridTest, LoadMoreFooterFollowsFullPages) {
  open({375, 667});
  // 120 items in pages of 50 arrive as 50, 50 and 20. settle() runs between the loadMore() calls
  // so that one page is in before the next is asked for.
  auto node = show("photos", fakes::items(120, "p"));
  EXPECT_EQ(node->children.size(), 50u);
  grid_->loadMore();
  settle();
  EXPECT_EQ(node->children.size(), 100u);
  grid_->loadMore();
  settle();
  EXPECT_EQ(node->children.size(), 120u);
  EXPECT_EQ(grid_->collectionView()->numberOfItems(0), 120);
}

}  // namespace
