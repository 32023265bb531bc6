/*
 * Tests the media table: its sections and row heights, paging, picking rows, the links in the
 * section headers, and the playlist handed to the preview screen. Most tests fill an in-memory
 * tree, open the screen on it, tap rows and buttons, and read back the selection or the preview
 * that "Play" presents. The last group runs the same table over a real photo library made of
 * picture files on disk. Rows arrive through the dispatch queues, so the tests settle or wait
 * after a change before they check it.
 */
#include "app/browse/TableViewController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Views/HeaderView.h"
#include "app/browse/CollectionViewController.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/FolderItem.h"
#include "app/model/Util.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/RefreshFooterView.h"
#include "tests/browse/MediaListFixture.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"

namespace {

using browsetest::Type;
using ui::IndexPath;

class MediaTableTest : public browsetest::MediaListTest {
 protected:
  void SetUp() override {
    MediaListTest::SetUp();
    // Photo libraries start as a list here; the grid is another screen's.
    DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Photo_Local, DisplayMode::list);
  }

  // The shape of the list as row counts, such as {2, 0, 3}; an empty album keeps its place as a 0.
  // The list must be showing, because table() is null otherwise.
  std::vector<int> rowsPerSection() {
    std::vector<int> rows;
    auto tableView = table()->tableView();
    for (int section = 0; section < tableView->numberOfSections(); ++section) {
      rows.push_back(tableView->numberOfRows(section));
    }
    return rows;
  }

  // A footer that is missing and one that is hidden both count as not shown.
  bool footerShown() {
    for (const auto& subview : table()->tableView()->subviews()) {
      if (auto footer = std::dynamic_pointer_cast<ui::RefreshFooterView>(subview)) return !footer->isHidden();
    }
    return false;
  }

  // The right bar button is "Select" before a selection and "Play" during one, so this must not be
  // called while selecting. A failed ASSERT leaves only this helper; the test itself goes on.
  void beginSelection() {
    tap(barButton(true));  // "Select"
    ASSERT_TRUE(table()->isSelecting);
  }
};

TEST_F(MediaTableTest, SectionsRowsAndHeightsFollowTheSourceAndGrouping) {
  struct Case {
    const char* name;
    Type type;
    bool group;
    std::vector<int> rows;
    double headerHeight;
    double rowHeight;
  };
  // The same three albums serve all cases. Grouped, the empty one still gets its section.
  // Ungrouped, the albums themselves become three rows of a single section.
  const std::vector<Case> cases{
      {"grouped photo albums: one section each, headed",
       Type::mediaItemsRootSourceType_Photo_Local,
       true,
       {3, 0, 2},
       30,
       60},
      {"music albums grouped: no headers, album rows",
       Type::mediaItemsRootSourceType_Music_Local,
       true,
       {3, 0, 2},
       0,
       100},
      {"a plain list of the albums themselves", Type::mediaItemsRootSourceType_Photo_Local, false, {3}, 0, 60},
  };
  // Called once, outside the loop, because it appends to the tree.
  albums({3, 0, 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.type, c.group);
    ASSERT_TRUE(table()) << "the node is listed";
    EXPECT_EQ(rowsPerSection(), c.rows);
    auto tableView = table()->tableView();
    EXPECT_EQ(tableView->rectForHeader(0).size.height, c.headerHeight);
    EXPECT_EQ(tableView->rectForRow({0, 0}).size.height, c.rowHeight);
    if (c.group && c.headerHeight > 0) {
      // Section 2 lies behind the empty album, so its title also shows that the empty section does
      // not shift the headers.
      auto header = std::dynamic_pointer_cast<HeaderView>(tableView->headerView(2));
      ASSERT_TRUE(header);
      EXPECT_EQ(header->label->text(), "folder a2");
      EXPECT_TRUE(header->button->isHidden()) << "the section button shows only while selecting";
    }
  }
}

TEST_F(MediaTableTest, LoadMoreIsOfferedOnlyAfterAFullPage) {
  // The first page holds up to 50 items. 49 fall short of it, so the list is known to be complete.
  // 50 fill it exactly and the footer shows although nothing follows; 51 show 50 rows and the
  // footer.
  for (int count : {49, 50, 51}) {
    SCOPED_TRACE(count);
    // flat() appends, so the items of the previous count must go first.
    source_->tree.clear();
    flat(count);
    open(Type::mediaItemsRootSourceType_Photo_Local, false);
    EXPECT_EQ(rowsPerSection(), std::vector<int>{std::min(count, 50)});
    EXPECT_EQ(footerShown(), count == 50 || count == 51) << "a full first page may have more behind it";
  }
}

TEST_F(MediaTableTest, TappingRowsPicksThemAndCancelRestoresTheBar) {
  albums({2, 3});
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  auto item = screen_->navigationItem();
  // Title and buttons are kept from before the selection. The buttons are compared as objects
  // later, so cancelling must bring back the very same ones and not new ones that look alike.
  const auto title = item->title();
  const auto left = item->leftBarButtonItem();
  const auto right = item->rightBarButtonItem();
  beginSelection();
  EXPECT_TRUE(screen_->isSelecting);
  EXPECT_EQ(item->title(), localizedString("select_items"));
  EXPECT_FALSE(item->rightBarButtonItem()->isEnabled()) << "nothing to play yet";

  tapRow({1, 2});
  tapRow({0, 0});
  tapRow({1, 2});  // picked again: dropped
  tapRow({1, 0});
  // The selection keeps the order of picking: {1, 2} came first but was dropped by its second tap,
  // which leaves {0, 0} and then {1, 0}.
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 0}, {1, 0}}));
  EXPECT_TRUE(item->rightBarButtonItem()->isEnabled());
  auto cell = std::dynamic_pointer_cast<VideoTableViewCell>(table()->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->checkImageView.lock()->isHidden());

  tap(barButton(false));  // "Cancel"
  EXPECT_FALSE(table()->isSelecting);
  EXPECT_FALSE(screen_->isSelecting);
  EXPECT_TRUE(table()->selectedItems().empty());
  EXPECT_EQ(item->title(), title);
  EXPECT_EQ(item->leftBarButtonItem(), left);
  EXPECT_EQ(item->rightBarButtonItem(), right);
  EXPECT_FALSE(shownPreview()) << "a cancel opens nothing";
}

TEST_F(MediaTableTest, SelectAllTakesEveryRowOfEverySectionAndSectionButtonsToggle) {
  albums({2, 0, 3});
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  beginSelection();
  screen_->onSelectAll();
  settle();
  // All rows come in section order, and the empty section 1 adds nothing.
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}}));
  auto header = std::dynamic_pointer_cast<HeaderView>(table()->tableView()->headerView(2));
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->button->isHidden());
  // The link offers to deselect while every row of its section is picked, and to select otherwise.
  EXPECT_EQ(header->button->title(ui::ControlState::normal), localizedString("deselect_all"));

  tap(header->button);  // clears that section
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  tapRow({2, 1});
  // The header is fetched again because tapRow() scrolls the table, which may put another view in
  // its place. One row of three is picked now, so the link selects again.
  header = std::dynamic_pointer_cast<HeaderView>(table()->tableView()->headerView(2));
  EXPECT_EQ(header->button->title(ui::ControlState::normal), localizedString("Select"));
  tap(header->button);  // picks the remaining rows, each once
  // Row {2, 1} keeps its earlier place, and the section's missing rows are added behind it in row
  // order.
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}, {2, 1}, {2, 0}, {2, 2}}));

  // This clears the picks without ending the selection, so the bar keeps its play button, now
  // disabled.
  screen_->onUnSelectAll();
  EXPECT_TRUE(table()->selectedItems().empty());
  EXPECT_FALSE(screen_->navigationItem()->rightBarButtonItem()->isEnabled());
}

// The section link sits at the trailing edge of every header, whatever the group's title, and
// stays there when a tap changes its text; a title too long for the row gives way to the link.
TEST_F(MediaTableTest, SectionLinkStaysAtTheTrailingEdgeOfEveryHeader) {
  // A short title, a middling one and one too long for the row, so that a link placed after the
  // title would land in three different spots.
  const std::vector<std::string> titles = {"May", "April 28, 2024",
                                           "A day at the seaside with the whole family and the neighbours' dog"};
  auto& root = source_->tree[source_->root->id()];
  for (size_t album = 0; album < titles.size(); ++album) {
    const auto id = "a" + std::to_string(album);
    // The item is built directly because this test needs titles of its own choosing.
    root.push_back(std::make_shared<fakes::FakeItem>(id, titles[album], BAItemType::container));
    source_->tree[id] = {fakes::item(id + "-p0", "", BAItemType::imageItem)};
  }
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  beginSelection();
  auto header = [&](int section) {
    return std::dynamic_pointer_cast<HeaderView>(table()->tableView()->headerView(section));
  };
  // Where the link of `section` ends and its width, checked against the header's trailing edge.
  auto checkLink = [&](int section, const std::string& text) {
    SCOPED_TRACE(testing::Message() << "section " << section << ", " << text);
    auto shown = header(section);
    // An ASSERT cannot be used in a lambda that returns a value, so a missing header is reported
    // as a failure and 0 is returned.
    if (!shown) {
      ADD_FAILURE() << "no header";
      return 0.0;
    }
    EXPECT_EQ(shown->button->title(ui::ControlState::normal), text);
    const auto link = shown->button->frame();
    const double width = shown->contentView()->bounds().size.width;
    EXPECT_NEAR(link.origin.x + link.size.width, width - HeaderView::margin, 0.01) << "the link left the edge";
    EXPECT_NEAR(link.size.width, shown->button->intrinsicContentSize().width, 0.01) << "the link is stretched or cut";
    const auto label = shown->label->frame();
    EXPECT_NEAR(label.origin.x, HeaderView::margin, 0.01);
    // The title has to end at least one margin before the link, which is what makes the long title
    // give way.
    EXPECT_LE(label.origin.x + label.size.width, link.origin.x - HeaderView::margin + 0.01);
    return link.origin.x;
  };
  std::vector<double> xs;
  for (int section = 0; section < static_cast<int>(titles.size()); ++section) {
    xs.push_back(checkLink(section, localizedString("Select")));
  }
  EXPECT_NEAR(xs[1], xs[0], 0.01) << "the links of two headers moved apart";
  EXPECT_NEAR(xs[2], xs[0], 0.01) << "the links of two headers moved apart";

  for (int section : {1, 0}) {
    // The first tap picks the section's single photo and lengthens or shortens the text; the
    // second undoes it. Each time the header is looked up anew, since the table may have replaced
    // the view.
    tap(header(section)->button);  // picks the section: the link offers to undo it
    checkLink(section, localizedString("deselect_all"));
    tap(header(section)->button);
    EXPECT_NEAR(checkLink(section, localizedString("Select")), xs[0], 0.01) << "the link came back elsewhere";
  }
}

TEST_F(MediaTableTest, StalePathsAreSkippedWhenRestoredAndWhenPlayed) {
  albums({2, 3});
  open(Type::mediaItemsRootSourceType_Photo_Local, true);
  beginSelection();
  // The albums have 2 and 3 rows, so {1, 7} is past the end of its section and {5, 0} has no
  // section at all. The repeated {0, 1} counts once.
  table()->setSelectedItems({{0, 1}, {1, 2}, {1, 7}, {5, 0}, {0, 1}});
  EXPECT_EQ(table()->selectedItems(), (std::vector<IndexPath>{{0, 1}, {1, 2}})) << "only rows that exist, once each";

  // The library shrinks during the selection: the second album loses a photo.
  source_->tree["a1"].pop_back();
  // The photo removed was row {1, 2}, which is still picked. Of the two picks only {0, 1} has an
  // item left, hence a playlist of one.
  table()->refresh();
  settle();
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{2, 2}));
  tap(barButton(true));  // "Play"
  auto preview = shownPreview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->playlist.size(), 1u) << "the photo that is gone is skipped";
  EXPECT_TRUE(preview->showPlaylist);
}

// A photo opened from the list pages through the photos of its own day (the list's section); from
// the grid through the photos of every day, day after day; an album that is not grouped pages
// through all its photos in either form.
TEST_F(MediaTableTest, APhotoOpenedFromTheListPagesThroughItsDayAndFromTheGridThroughEveryDay) {
  albums({3, 5, 2});
  const auto ids = [](const std::string& album, int count) {
    std::vector<std::string> list;
    for (int photo = 0; photo < count; ++photo) list.push_back(album + "-p" + std::to_string(photo));
    return list;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    bool list;
    bool grouped;
    IndexPath tapped;
    std::vector<std::string> playlist;
    int startIndex;
  };
  // The start index counts within the playlist. For {1, 2} it is 2 in the list, where the day is
  // the whole playlist, but 3 + 2 = 5 in the grid, where the 3 photos of the first day come before
  // it.
  const Case cases[] = {
      {"list grouped by day: that day's photos", true, true, {1, 2}, ids("a1", 5), 2},
      {"grid grouped by day: every day's photos",
       false,
       true,
       {1, 2},
       join({ids("a0", 3), ids("a1", 5), ids("a2", 2)}),
       5},
      {"list of one album: its photos", true, false, {0, 3}, ids("a1", 5), 3},
      {"grid of one album: its photos", false, false, {0, 3}, ids("a1", 5), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the previous case's screen and the preview over it, so that shownPreview() cannot
    // find the old one.
    host_.close();
    settle();
    DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Photo_Local,
                                                c.list ? DisplayMode::list : DisplayMode::thumbnail);
    // Grouped: the days are the sections; else one album is the whole list.
    const auto node = c.grouped ? rootNode() : MediaNode::make(source_->tree[source_->root->id()][1], source_);
    open(Type::mediaItemsRootSourceType_Photo_Local, c.grouped, c.list, false, node);
    settle();
    if (c.list) {
      tapRow(c.tapped);
    } else {
      auto grid = std::dynamic_pointer_cast<CollectionViewController>(screen_->contentViewController);
      ASSERT_TRUE(grid) << "the grid does not show";
      // A cell exists only for an item on screen, so the item is scrolled into view before its
      // cell is asked for.
      grid->collectionView()->scrollToItem(c.tapped, ui::CollectionViewScrollPosition::centeredVertically, false);
      settle();
      auto cell = grid->collectionView()->cellForItem(c.tapped);
      ASSERT_TRUE(cell) << "no tile for " << c.tapped.section << "/" << c.tapped.row;
      tap(cell);
    }
    settle();
    auto preview = shownPreview();
    ASSERT_TRUE(preview);
    std::vector<std::string> playlist;
    for (const auto& page : preview->playlist) playlist.push_back(page->item->id());
    EXPECT_EQ(playlist, c.playlist);
    EXPECT_EQ(preview->startIndex, c.startIndex);
    // Opening one photo leaves the playlist hidden; playing a selection shows it.
    EXPECT_FALSE(preview->showPlaylist);
  }
}

TEST_F(MediaTableTest, PlayingAContainerPlaysItsLoadedMediaChildren) {
  albums({2, 3});
  open(Type::mediaItemsRootSourceType_Photo_Local, false);
  beginSelection();
  tapRow({0, 1});  // album a1: its photos load for playing
  tap(barButton(true));
  auto preview = shownPreview();
  ASSERT_TRUE(preview);
  // The album is replaced by its three photos and is not a page itself.
  EXPECT_EQ(preview->playlist.size(), 3u);
  EXPECT_EQ(preview->startIndex, 0);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// This computer's photo albums, made with ffmpeg: "Trip" (two photos, newer) and "Old" (one).
class LocalLibraryListTest : public MediaTableTest {
 protected:
  static constexpr double kWait = peerlimits::seconds(peerlimits::kScreen);  // the lists are built on the global queue

  void SetUp() override {
    MediaTableTest::SetUp();
    photo("Trip/a.jpg", 30);
    photo("Trip/b.png", 30);
    photo("Old/c.jpg", 400);
    // The pictures are written before the library is made over their folder, so they belong to its
    // first load.
    photos_ = media::PhotoLibrary::make({pictures(), {}}, root_ / "photo-cache");
    server_ = std::make_shared<LocalPHServer>(photos_, music_);
  }

  // The base class closes the screen and waits for the global queue first, because loads still
  // running may use the server and the library. The server was built on the library, so it is
  // released before it.
  void TearDown() override {
    MediaTableTest::TearDown();
    server_.reset();
    photos_.reset();
  }

  fs::path pictures() const { return root_ / "Pictures"; }

  void photo(const std::string& name, int daysAgo) {
    const auto file = pictures() / name;
    fs::create_directories(file.parent_path());
    ASSERT_FALSE(testsupport::makePicture(file, "32x24").empty());
    // The file's time is set back to put the photo on a chosen day. The photos of "Trip" share a
    // day 30 days ago and the one of "Old" is from 400 days ago: two days in all, with "Trip" the
    // newer album.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
  }

  // The photo side of the gallery: one section per album, the first ("Photos") holding the days.
  void openPhotoAlbums() {
    open(Type::mediaItemsRootSourceType_Photo_Local, true, true, false,
         MediaNode::make(std::make_shared<FolderItem>("1", "Photos"), server_));
    // The first section has two day rows, then come the two photos of "Trip" and the one of "Old".
    waitForRows({2, 2, 1});
  }

  void waitForRows(const std::vector<int>& rows) {
    // Runs the main queue until the rows match or the time is up, laying out on each try so that
    // finished loads reach the table. The check after settling catches a list that passes through
    // the right shape and then changes, and prints the rows it really has.
    EXPECT_TRUE(dispatch::main().runUntil(
        [&] {
          host_.window->layoutIfNeeded();
          return rowsPerSection() == rows;
        },
        kWait));
    settle();
    EXPECT_EQ(rowsPerSection(), rows) << "the days, then the albums newest first";
  }

  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> server_;
};

TEST_F(LocalLibraryListTest, AlbumsAreSectionsAndSelectAllTakesEveryRow) {
  openPhotoAlbums();
  EXPECT_EQ(table()->tableView()->alpha(), 1.0) << "shown once the first complete load is in";
  // Section 0 holds the days, so the first album is section 1.
  auto header = std::dynamic_pointer_cast<HeaderView>(table()->tableView()->headerView(1));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->label->text(), "Trip");

  beginSelection();
  // The picks mix day rows with photo rows. A day counts as a container whose children are not
  // loaded, so playing takes nothing from it and no photo comes twice.
  screen_->onSelectAll();
  EXPECT_EQ(table()->selectedItems().size(), 5u) << "two days and three photos";
  tap(barButton(true));  // "Play"
  auto preview = shownPreview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->playlist.size(), 3u) << "the photos; the days' photos were never loaded";
  EXPECT_EQ(preview->startIndex, 0);
}

TEST_F(LocalLibraryListTest, APhotoAddedShowsWithoutAPull) {
  openPhotoAlbums();
  // Observing starts before the file is written, and nothing here calls refresh(), so the new row
  // has to come from the library's own change.
  table()->observePhotoLibrary(photos_);
  photo("Trip/d.jpg", 30);
  // The new photo is as old as the others in "Trip", so it falls on a day already listed: the
  // first section stays at 2 and only the album grows to 3.
  waitForRows({2, 3, 1});
}

}  // namespace
