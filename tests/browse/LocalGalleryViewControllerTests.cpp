#include "app/browse/LocalGalleryViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/NavigationController.h"
#include "app/browse/CollectionViewController.h"
#include "app/browse/GroupChooser.h"
#include "app/browse/HomeViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaImageCollectionViewCell.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TableViewController.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/DisplayModeManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/media/PhotoTestMedia.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Type = MediaItemsRootSourceType;

constexpr double kWait = peerlimits::seconds(peerlimits::kScreen);  // the library lists are built on the global queue
constexpr graphics::Size kPhone{375, 667};

// The drop-down arrow the group chooser draws at the end of its bar: its one image view.
std::shared_ptr<ui::ImageView> chooserArrow(const ui::View& chooser) {
  std::shared_ptr<ui::ImageView> arrow;
  for (const auto& subview : chooser.subviews()) {
    if (auto image = std::dynamic_pointer_cast<ui::ImageView>(subview)) arrow = image;
  }
  return arrow;
}

// This computer's library, made once with ffmpeg: photos dated by EXIF in two albums ("Trip" of
// 2021, "Old" of 2019), videos in the Videos folder and in an album, songs with tags.
class GalleryLibrary {
 public:
  GalleryLibrary() {
    const auto jpeg = testsupport::readFile(phototest::testFile("photo.jpg"));
    photo(jpeg, "Pictures/Trip/a.jpg", "2021:03:05 10:00:00");
    photo(jpeg, "Pictures/Trip/b.jpg", "2021:03:05 11:00:00");
    photo(jpeg, "Pictures/Old/c.jpg", "2019:07:01 09:00:00");
    phototest::put("clip.mp4", dir_.path() / "Pictures/Clips/v.mp4");
    phototest::put("clip.mp4", dir_.path() / "Videos/w.mp4");
    fs::create_directories(dir_.path() / "Music");
    song("Music/one.mp3", {"title=One", "artist=Band", "album=First", "track=1"});
    song("Music/two.mp3", {"title=Two", "artist=Band", "album=First", "track=2"});
  }

  // A fresh copy for one test, which may change it.
  void copyTo(const fs::path& to) const { fs::copy(dir_.path(), to, fs::copy_options::recursive); }

 private:
  void photo(const std::string& jpeg, const std::string& name, const std::string& date) {
    phototest::putBytes(phototest::withExif(jpeg, false, 1, date), dir_.path() / name);
  }
  void song(const std::string& name, const std::vector<std::string>& tags) {
    ASSERT_FALSE(testsupport::makeSong(dir_.path() / name, tags, 0.5).empty());
  }

  testsupport::TempDir dir_;
};

// The gallery as the home screen opens it on a phone: from the storyboard, pushed as the root of a
// navigation controller, over the shared photo and music libraries pointed at a copy of the
// library above.
class GalleryTest : public testsupport::AppTest {
 protected:
  static void SetUpTestSuite() { library_ = new GalleryLibrary(); }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    DisplayModeManager::resetShared();
    DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });
    DataModel::resetShared();
    registerMainStoryboard();
    registerMediaListCellNibs();
    registerMediaGridCellNibs();
    fs::remove_all(lib());
    library_->copyTo(lib());
    usePhotoFolders(true);
    media::MusicLibrary::shared().setFolder(lib() / "Music");
  }

  void TearDown() override {
    close();
    // Thumbnails and lists are made on background queues; none may outlive the test.
    EXPECT_TRUE(dispatch::global().waitUntilIdle(kWait));
    dispatch::main().runUntilIdle();
    media::PhotoLibrary::shared()->setFolders({});
    media::MusicLibrary::shared().setFolder({});
    ui::Storyboard::removeAllForTesting();
    ui::NibRegistry::removeAllForTesting();
    ui::Screen::main().resetForTesting();
    DataModel::resetShared();
    DisplayModeManager::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Drops the screen, as leaving it does; the next `open` makes a new one on a fresh registry.
  void close() {
    host_.close();
    gallery_.reset();
    dispatch::main().runUntilIdle();
    DataModel::resetShared();
  }

  fs::path lib() const { return root_.path() / "lib"; }
  void usePhotoFolders(bool use) {
    media::PhotoLibrary::shared()->setFolders(use ? media::PhotoLibrary::Folders{lib() / "Pictures", lib() / "Videos"}
                                                  : media::PhotoLibrary::Folders{});
  }

  void open(graphics::Size screen = kPhone) {
    ui::Screen::main().setSize(screen);
    gallery_ = ui::Storyboard::named("Main")->instantiateViewController<LocalGalleryViewController>(
        LocalGalleryViewController::sceneIdentifier);
    ASSERT_TRUE(gallery_);
    host_.show(gallery_, screen);
  }

  void settle() { host_.settle(); }
  void tap(const ui::ViewPtr& view) { host_.tap(view); }

  // Runs the main queue until `done`, laying out as the screen would between frames.
  void waitFor(const std::function<bool()>& done, const std::string& what) {
    EXPECT_TRUE(dispatch::main().runUntil(
        [&] {
          host_.window->layoutIfNeeded();
          return done();
        },
        kWait))
        << what;
    settle();
  }

  std::shared_ptr<SelectableViewController> page(int index) {
    auto tabs = gallery_->tabController.lock();
    if (!tabs || index >= static_cast<int>(tabs->viewControllers().size())) return nullptr;
    return std::dynamic_pointer_cast<SelectableViewController>(tabs->viewControllers()[static_cast<size_t>(index)]);
  }
  std::shared_ptr<SelectableViewController> currentPage() { return page(gallery_->currentIndex()); }
  std::shared_ptr<CollectionViewController> grid() {
    auto shown = currentPage();
    return shown ? std::dynamic_pointer_cast<CollectionViewController>(shown->contentViewController) : nullptr;
  }
  std::shared_ptr<TableViewController> list() {
    auto shown = currentPage();
    return shown ? std::dynamic_pointer_cast<TableViewController>(shown->contentViewController) : nullptr;
  }

  // Items per section of the grid as it shows them.
  std::vector<int> gridItems() {
    std::vector<int> counts;
    auto shown = grid();
    if (!shown) return counts;
    auto view = shown->collectionView();
    for (int section = 0; section < view->numberOfSections(); ++section) {
      counts.push_back(view->numberOfItems(section));
    }
    return counts;
  }
  std::vector<int> listRows() {
    std::vector<int> counts;
    auto shown = list();
    if (!shown) return counts;
    auto view = shown->tableView();
    for (int section = 0; section < view->numberOfSections(); ++section) counts.push_back(view->numberOfRows(section));
    return counts;
  }

  static int total(const std::vector<int>& counts) {
    int sum = 0;
    for (int count : counts) sum += count;
    return sum;
  }

  std::string shownGroupId() {
    auto shown = currentPage();
    return shown && shown->node && shown->node->item ? shown->node->item->id() : "";
  }

  // The photo side opens on its first group, the days, as a grid of one section per day.
  void openOnPhotos() {
    open();
    waitFor([&] { return gridItems() == std::vector<int>{2, 1}; }, "the two days of photos");
  }

  // Home at a tablet's size, its photos row tapped: the library opens in a split view (null with a
  // failure when the row is missing).
  std::shared_ptr<HomeViewController> openHomeOnATablet() {
    const graphics::Size tablet{1024, 768};
    ui::Screen::main().setSize(tablet);
    foundation::UserDefaults::standard().set("NoShowTutorial", true);
    auto home = HomeViewController::make();
    host_.show(home, tablet, false);
    MenuModelPtr photos;
    for (int row = 0; row < home->treeView->numberOfRows() && !photos; ++row) {
      auto model = std::static_pointer_cast<MenuModel>(home->treeView->itemForRow(row));
      if (model->tag == "photos") photos = model;
    }
    if (!photos) {
      ADD_FAILURE() << "home has no photos row";
      return nullptr;
    }
    tap(home->treeView->cellForItem(photos));
    dispatch::main().advance(1.0);
    settle();
    return home;
  }

  // Opens the tab list with a tap on the tab line and taps the row of `tab`.
  void chooseTab(int tab) {
    tap(gallery_->bmTabBar.lock());
    dispatch::main().advance(LocalGalleryViewController::slideDuration);
    settle();
    ASSERT_TRUE(gallery_->isTabListOpen());
    auto rows = gallery_->bMTabBarController->tableView.lock();
    ASSERT_TRUE(rows);
    tap(rows->cellForRow({0, tab}));
  }

  // Opens the group chooser and taps segment `group`.
  void chooseGroup(int group) {
    tap(gallery_->filterBar.lock());
    auto chooser = gallery_->groupSegment.lock();
    ASSERT_TRUE(chooser);
    const auto frame = chooser->segmentFrames().at(static_cast<size_t>(group));
    host_.touches->tap(chooser->convertPoint({frame.origin.x + frame.size.width / 2, frame.size.height / 2}, nullptr));
    settle();
  }

  double pagesTop() { return gallery_->view2TopConstraint.lock()->constant(); }

  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  static GalleryLibrary* library_;
  testsupport::ScreenHost host_;
  std::shared_ptr<LocalGalleryViewController> gallery_;
};

GalleryLibrary* GalleryTest::library_ = nullptr;

class StopCountingRenderer : public fakes::FakeRenderer {
 public:
  void stop() override { ++stops; }
  int stops = 0;
};

TEST_F(GalleryTest, OpensOnThePhotoTabsFirstGroupAsAGrid) {
  openOnPhotos();
  EXPECT_EQ(gallery_->title(), foundation::DeviceInfo::deviceName());
  EXPECT_EQ(DataModel::shared().selectedHearthboxId, "Local Gallery");

  auto rows = gallery_->bMTabBarController->getItems();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "Photos");
  EXPECT_EQ(rows[1].text, "Videos");
  EXPECT_EQ(rows[2].text, "Music");
  EXPECT_TRUE(page(2)->isTableView) << "music pages start as lists";
  EXPECT_FALSE(page(0)->isTableView);

  EXPECT_FALSE(gallery_->bmTabBar.lock()->isHidden());
  EXPECT_EQ(gallery_->currentMediaTitleLabel.lock()->text(), "Photos");
  ASSERT_TRUE(gallery_->currentImageView.lock()->image());
  EXPECT_EQ(gallery_->currentImageView.lock()->image()->size(), rows[0].selectedImage->size());
  EXPECT_FALSE(gallery_->viewSytleChangButton.lock()->isHidden());
  EXPECT_FALSE(gallery_->filterBar.lock()->isHidden());
  EXPECT_TRUE(gallery_->noPermissionLabel.lock()->isHidden());
  EXPECT_EQ(gallery_->filterLabel.lock()->text(), "Photos");
  EXPECT_EQ(pagesTop(), LocalGalleryViewController::pagesBelowFilterBar);
  EXPECT_TRUE(gallery_->bmTabControllerContainer.lock()->isHidden());

  auto shown = currentPage();
  EXPECT_EQ(shownGroupId(), "1#");
  EXPECT_TRUE(shown->isGroup) << "the first group of a full library shows its days as sections";
  EXPECT_EQ(shown->rootSourceType, Type::mediaItemsRootSourceType_Photo_Local);
  auto select = host_.barButton(true);
  ASSERT_TRUE(select);
  EXPECT_EQ(gallery_->navigationItem()->rightBarButtonItem()->title(), localizedString("Select"));

  // The pages sit under the filter bar and fill the rest of the screen.
  const auto filter = gallery_->filterBar.lock()->convertRect(gallery_->filterBar.lock()->bounds(), nullptr);
  const auto pages = gallery_->containerView.lock()->convertRect(gallery_->containerView.lock()->bounds(), nullptr);
  EXPECT_EQ(pages.origin.y, filter.origin.y + filter.size.height + 1);
  EXPECT_EQ(pages.origin.y + pages.size.height, kPhone.height);
  EXPECT_EQ(grid()->view()->frame().size, pages.size);

  // Real thumbnails reach the tiles, decoded off the main queue.
  waitFor(
      [&] {
        auto cell =
            std::dynamic_pointer_cast<MediaImageCollectionViewCell>(grid()->collectionView()->cellForItem({0, 0}));
        auto image = cell ? cell->image.lock() : nullptr;
        return image && image->image();
      },
      "the first tile's thumbnail");
}

TEST_F(GalleryTest, TabsFromTheTabListSwitchPagesFormsAndTheSwitch) {
  openOnPhotos();
  chooseTab(2);
  EXPECT_FALSE(gallery_->isTabListOpen()) << "choosing hides the list at once";
  EXPECT_EQ(gallery_->currentIndex(), 2);
  EXPECT_EQ(gallery_->currentMediaTitleLabel.lock()->text(), "Music");
  EXPECT_TRUE(gallery_->viewSytleChangButton.lock()->isHidden()) << "music has no thumbnails";
  waitFor([&] { return list() && total(listRows()) > 0; }, "the music page lists a group");
  EXPECT_EQ(currentPage()->rootSourceType, Type::mediaItemsRootSourceType_Music_Local);
  EXPECT_FALSE(currentPage()->isGroup) << "music groups are not shown as sections";
  EXPECT_EQ(gallery_->filterLabel.lock()->text(), currentPage()->node->item->title());

  // The tab already chosen only closes the list.
  const auto shownNode = currentPage()->node;
  chooseTab(2);
  EXPECT_FALSE(gallery_->isTabListOpen());
  EXPECT_EQ(currentPage()->node, shownNode);

  // Tapping outside the rows slides the list out.
  tap(gallery_->bmTabBar.lock());
  dispatch::main().advance(LocalGalleryViewController::slideDuration);
  settle();
  auto back = gallery_->bMTabBarController->backView.lock();
  host_.touches->tap(back->convertPoint({back->bounds().size.width / 2, back->bounds().size.height - 20}, nullptr));
  settle();
  EXPECT_TRUE(gallery_->isTabListOpen()) << "still sliding out";
  dispatch::main().advance(LocalGalleryViewController::slideDuration);
  settle();
  EXPECT_FALSE(gallery_->isTabListOpen());

  chooseTab(1);
  EXPECT_FALSE(gallery_->viewSytleChangButton.lock()->isHidden());
  waitFor([&] { return shownGroupId() == "2#" && total(gridItems()) == 2; }, "the video page shows its first group");
  EXPECT_EQ(shownGroupId(), "2#");
  EXPECT_EQ(currentPage()->rootSourceType, Type::mediaItemsRootSourceType_Video_Local);
}

TEST_F(GalleryTest, GroupChooserPicksAnAlbumAndTheDimmingLayerClosesIt) {
  openOnPhotos();
  tap(gallery_->filterBar.lock());
  auto chooser = gallery_->groupSegment.lock();
  ASSERT_TRUE(chooser);
  EXPECT_TRUE(gallery_->filterBar.lock()->isHidden());
  EXPECT_EQ(chooser->sectionTitles(), (std::vector<std::string>{"Photos", "Trip", "Old"})) << "albums newest first";
  EXPECT_EQ(chooser->selectedSegmentIndex(), 0);
  EXPECT_EQ(chooser->frame().size.height, LocalGalleryViewController::groupChooserHeight);

  // The dimming layer closes it and brings the filter bar back.
  host_.touches->tap({10, kPhone.height - 10});
  settle();
  EXPECT_FALSE(gallery_->groupSegment.lock());
  EXPECT_FALSE(gallery_->tapView.lock());
  EXPECT_FALSE(gallery_->filterBar.lock()->isHidden());

  chooseGroup(1);
  EXPECT_FALSE(gallery_->groupSegment.lock()) << "choosing closes the chooser";
  EXPECT_EQ(gallery_->filterLabel.lock()->text(), "Trip");
  EXPECT_EQ(shownGroupId(), "1#album:pictures/Trip");
  EXPECT_FALSE(currentPage()->isGroup) << "only the first group is shown in sections";
  waitFor([&] { return gridItems() == std::vector<int>{2}; }, "the two photos of Trip");
  EXPECT_EQ(gallery_->groupSelectedIndexs["1"], 1);

  // A new tab, and back: every tab opens on its first group again.
  chooseTab(1);
  chooseTab(0);
  EXPECT_EQ(gallery_->groupSelectedIndexs["1"], 0);
  waitFor([&] { return shownGroupId() == "1#"; }, "back on the first group");
}

TEST_F(GalleryTest, ChooserArrowSitsByTheScreenWidth) {
  struct Case {
    double width;
    double inset;
  };
  for (const Case c : {Case{414, 23}, Case{375, 19}}) {
    SCOPED_TRACE(c.width);
    open({c.width, 736});
    waitFor([&] { return total(gridItems()) > 0; }, "the first group");
    tap(gallery_->filterBar.lock());
    auto chooser = gallery_->groupSegment.lock();
    ASSERT_TRUE(chooser);
    const auto arrow = chooserArrow(*chooser);
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->frame().origin.x + arrow->frame().size.width, c.width - c.inset);
    close();
  }
}

// In a window 320 points wide the music groups are wider than the bar: scrolled to its end, the
// last group shows whole beside the arrow, which keeps its place at the end of the bar.
TEST_F(GalleryTest, ChooserScrollsItsLastGroupClearOfTheArrow) {
  const double width = 320;
  auto host = ui::View::make({{0, 0}, {width, 480}});
  auto shown = showGroupChooser(
      *host, {"Album", "Artist", "Genres", "Titles", "Playlists"}, width,
      LocalGalleryViewController::groupChooserHeight, std::nullopt, [](int) {}, [] {});
  auto chooser = shown.segments;
  ASSERT_TRUE(chooser);
  const auto arrow = chooserArrow(*chooser);
  ASSERT_TRUE(arrow);
  const double arrowLeft = arrow->frame().origin.x;  // on screen while the bar is not scrolled
  EXPECT_EQ(arrowLeft + arrow->frame().size.width, width - 19);
  ASSERT_TRUE(chooser->isScrollable());

  chooser->setScrollOffset(chooser->maximumScrollOffset());
  const double offset = chooser->scrollOffset();
  const auto last = chooser->segmentFrames().back();
  EXPECT_NEAR(arrow->frame().origin.x - offset, arrowLeft, 1e-9) << "the arrow scrolled with the groups";
  EXPECT_LE(last.origin.x + last.size.width - offset, arrowLeft + 1e-9) << "\"Playlists\" ends under the arrow";

  chooser->setScrollOffset(0, true);
  dispatch::main().advance(ui::SegmentedControl::selectionAnimationDuration);
  EXPECT_NEAR(arrow->frame().origin.x, arrowLeft, 1e-9) << "the arrow came back with the groups";
}

// A group strip that scrolls shows that it does: in a 320-point window the music groups do not
// fit ("Playlists" lies under the arrow's room) and a bar along the strip's top says so, in view
// beside the room and away from the chosen group's underline; where they fit there is none.
TEST_F(GalleryTest, AGroupStripThatScrollsShowsIt) {
  const std::vector<std::string> music{"Titles", "Album", "Artist", "Genres", "Playlists"};
  struct Case {
    double width;
    bool scrolls;
  };
  for (const Case c : {Case{320, true}, Case{768, false}}) {
    SCOPED_TRACE(c.width);
    auto host = ui::View::make({{0, 0}, {c.width, 480}});
    auto chooser = showGroupChooser(
                       *host, music, c.width, LocalGalleryViewController::groupChooserHeight, std::nullopt,
                       [](int) {}, [] {})
                       .segments;
    ASSERT_TRUE(chooser);
    host->layoutIfNeeded();
    EXPECT_EQ(chooser->isScrollable(), c.scrolls);
    const auto bar = chooser->scrollIndicatorView();
    ASSERT_TRUE(bar);
    EXPECT_EQ(!bar->isHidden(), c.scrolls);
    if (!c.scrolls) continue;
    EXPECT_EQ(bar->alpha(), 0) << "standing still, the bar reads as a progress bar";
    const auto arrow = chooserArrow(*chooser);
    ASSERT_TRUE(arrow);
    // Nothing opaque of the strip's own lies over the bar's start.
    const auto f = bar->frame();
    EXPECT_LT(f.origin.x + 1, arrow->frame().origin.x);
    // Along the top, clear of the chosen group's underline along the bottom: side by side, the
    // two read as a progress bar.
    EXPECT_NEAR(f.origin.y, 0, 1e-9);
    const auto underline = chooser->stripeView()->frame();
    EXPECT_GE(underline.origin.y, f.origin.y + f.size.height + 10) << "the bar lies by the underline";
    const auto subviews = chooser->subviews();
    const auto at = std::find(subviews.begin(), subviews.end(), bar);
    for (auto it = at + 1; it != subviews.end(); ++it) {
      const auto over = (*it)->frame();
      if ((*it)->isHidden() || over.origin.x > f.origin.x || over.origin.x + over.size.width <= f.origin.x) continue;
      EXPECT_FALSE((*it)->backgroundColor() == chooser->backgroundColor() && over.origin.y <= f.origin.y &&
                   over.origin.y + over.size.height >= f.origin.y + f.size.height)
          << "the bar's start is covered";
    }
  }
}

// However far the groups are scrolled, no title shows under the drop-down arrow: the arrow keeps
// the end of the bar to itself, and a title that would run into that room is covered whole rather
// than cut into a stray letter beside the arrow.
TEST_F(GalleryTest, NoTitleShowsUnderTheChoosersArrow) {
  const std::vector<std::string> music{"Titles", "Album", "Artist", "Genres", "Playlists"};
  struct Case {
    double width;
    std::vector<std::string> titles;
  };
  for (const Case& c : {Case{320, music}, Case{375, music}, Case{414, music}, Case{320, {"Photos", "Trip", "Old"}}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.width)) + " " + c.titles.back());
    auto host = ui::View::make({{0, 0}, {c.width, 480}});
    auto chooser =
        showGroupChooser(
            *host, c.titles, c.width, LocalGalleryViewController::groupChooserHeight, std::nullopt, [](int) {}, [] {})
            .segments;
    ASSERT_TRUE(chooser);
    const auto arrow = chooserArrow(*chooser);
    ASSERT_TRUE(arrow);
    const double height = chooser->bounds().size.height;
    for (const double share : {0.0, 0.5, 1.0}) {
      chooser->setScrollOffset(share * chooser->maximumScrollOffset());
      const double offset = chooser->scrollOffset();
      SCOPED_TRACE(offset);
      // What the control's own subviews cover from top to bottom with the strip's colour, from
      // its left edge up to the bar's end.
      double coveredFrom = offset + c.width;
      for (const auto& subview : chooser->subviews()) {
        const auto f = subview->frame();
        if (!subview->isHidden() && subview->backgroundColor() == chooser->backgroundColor() && f.origin.y <= 0 &&
            f.origin.y + f.size.height >= height && f.origin.x + f.size.width >= offset + c.width) {
          coveredFrom = std::min(coveredFrom, f.origin.x);
        }
      }
      const auto frames = chooser->segmentFrames();
      for (size_t i = 0; i < frames.size(); ++i) {
        const auto title = chooser->segmentEdgeInset().inset(frames[i]);
        const double shownLeft = std::max(title.origin.x, offset);
        const double shownRight = std::min(title.origin.x + title.size.width, coveredFrom);
        if (shownRight <= shownLeft) continue;
        EXPECT_LE(shownRight, arrow->frame().origin.x + 1e-9) << '"' << c.titles[i] << "\" shows under the arrow";
        if (title.origin.x + title.size.width <= offset + c.width) {
          EXPECT_GE(shownRight, title.origin.x + title.size.width - 1e-9)
              << '"' << c.titles[i] << "\" is cut at the arrow's room";
        }
      }
    }
  }
}

// The chooser's arrow is part of what it draws: a click anywhere on it (its middle, the top or
// the bottom of the bar, beside it) folds the chooser up, as a click on the filter bar's arrow
// opened it, and leaves the group as it was, whichever group lies under the arrow.
TEST_F(GalleryTest, AClickOnTheChoosersArrowFoldsItUp) {
  struct Case {
    double width;
    int tab;
  };
  for (const Case c : {Case{320, 2}, Case{375, 2}, Case{320, 0}}) {
    open({c.width, 480});
    waitFor([&] { return total(gridItems()) > 0; }, "the first group");
    if (c.tab != 0) {
      chooseTab(c.tab);
      waitFor([&] { return list() && total(listRows()) > 0; }, "the music page lists a group");
    }
    const std::string shownTitle = gallery_->filterLabel.lock()->text();
    const std::string shownGroup = shownGroupId();
    for (const graphics::Point at : {graphics::Point{0.5, 0.5}, {0.5, 0.02}, {0.5, 0.98}, {1.6, 0.5}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.width)) + " tab " + std::to_string(c.tab) + " at " +
                   std::to_string(at.x) + "," + std::to_string(at.y));
      tap(gallery_->filterBar.lock());
      auto chooser = gallery_->groupSegment.lock();
      ASSERT_TRUE(chooser);
      const auto arrow = chooserArrow(*chooser);
      ASSERT_TRUE(arrow);
      // A fraction of the arrow's size from its top left corner, within the bar's height.
      const auto f = arrow->frame();
      const graphics::Point point{f.origin.x + at.x * f.size.width,
                                  std::min(f.origin.y + at.y * f.size.height, chooser->bounds().size.height - 1)};
      host_.touches->tap(chooser->convertPoint(point, nullptr));
      settle();
      EXPECT_FALSE(gallery_->groupSegment.lock()) << "the chooser stayed open";
      EXPECT_FALSE(gallery_->tapView.lock());
      EXPECT_FALSE(gallery_->filterBar.lock()->isHidden());
      EXPECT_EQ(gallery_->filterLabel.lock()->text(), shownTitle);
      EXPECT_EQ(shownGroupId(), shownGroup);
      if (gallery_->groupSegment.lock()) tap(gallery_->tapView.lock());
    }
    close();
  }
}

TEST_F(GalleryTest, SwitchingFormsKeepsTheSelectionAndIsRemembered) {
  openOnPhotos();
  tap(host_.barButton(true));  // "Select"
  ASSERT_TRUE(grid()->isSelecting);
  EXPECT_EQ(gallery_->navigationItem()->leftBarButtonItem()->title(), localizedString("Cancel"));
  tap(grid()->collectionView()->cellForItem({0, 0}));
  tap(grid()->collectionView()->cellForItem({1, 0}));
  const std::vector<ui::IndexPath> picked{{0, 0}, {1, 0}};
  EXPECT_EQ(grid()->selectedItems(), picked);

  tap(gallery_->viewSytleChangButton.lock());
  ASSERT_TRUE(list()) << "the page swapped to the list";
  waitFor(
      [&] {
        dispatch::main().advance(ui::ProgressHUD::fadeDuration);
        return !ui::ProgressHUD::HUDForView(list()->view());
      },
      "the list's spinner goes once it has rows");
  EXPECT_TRUE(list()->isSelecting);
  EXPECT_EQ(list()->selectedItems(), picked);
  EXPECT_EQ(DisplayModeManager::shared().displayMode(Type::mediaItemsRootSourceType_Photo_Local), DisplayMode::list);

  gallery_->currentPage()->selectAll(true);
  EXPECT_EQ(list()->selectedItems().size(), 3u) << "every photo of every day";
  gallery_->currentPage()->selectAll(false);
  EXPECT_TRUE(list()->selectedItems().empty());
  settle();

  // Leaving selection mode puts the gallery's bar back as it was; a group shown later gets a
  // fresh "Select".
  tap(host_.barButton(false));  // "Cancel"
  EXPECT_FALSE(list()->isSelecting);
  EXPECT_FALSE(gallery_->navigationItem()->leftBarButtonItem());
  ASSERT_TRUE(gallery_->navigationItem()->rightBarButtonItem());
  EXPECT_EQ(gallery_->navigationItem()->rightBarButtonItem()->title(), localizedString("Select"));
  const auto select = gallery_->navigationItem()->rightBarButtonItem();
  chooseGroup(2);
  EXPECT_NE(gallery_->navigationItem()->rightBarButtonItem(), select);
  EXPECT_EQ(gallery_->navigationItem()->rightBarButtonItem()->title(), localizedString("Select"));

  // The stored form holds for the next gallery too.
  close();
  DisplayModeManager::shared().setDisplayMode(Type::mediaItemsRootSourceType_Video_Local, DisplayMode::list);
  open();
  waitFor([&] { return list() && total(listRows()) > 0; }, "photos open as a list");
  chooseTab(1);
  waitFor([&] { return list() && total(listRows()) > 0; }, "videos open as a list");
  EXPECT_EQ(gallery_->displayMode, DisplayMode::list);
}

TEST_F(GalleryTest, AFileAddedShowsAndAPullReloads) {
  openOnPhotos();
  chooseGroup(1);
  waitFor([&] { return gridItems() == std::vector<int>{2}; }, "Trip");
  // Written whole before it shows up under its name, as a file manager's copy does.
  phototest::put("photo.jpg", lib() / "Pictures/Trip/.d.jpg");
  fs::rename(lib() / "Pictures/Trip/.d.jpg", lib() / "Pictures/Trip/d.jpg");
  waitFor([&] { return gridItems() == std::vector<int>{3}; }, "the added photo shows without a pull");

  // A pull reloads from the source: a photo removed behind the watcher's back is gone after it.
  fs::remove(lib() / "Pictures/Trip/d.jpg");
  auto view = grid()->collectionView();
  const auto top = view->convertPoint({view->bounds().size.width / 2, 20}, nullptr);
  const int finger = host_.touches->touchDown(top);
  for (int step = 1; step <= 10; ++step) {
    dispatch::main().advance(0.03);
    host_.touches->touchMove(finger, {top.x, top.y + 15.0 * step});
  }
  host_.touches->touchUp(finger, {top.x, top.y + 150});
  dispatch::main().advance(1);
  waitFor([&] { return gridItems() == std::vector<int>{2}; }, "the pull reloads the album");
}

TEST_F(GalleryTest, WithoutAccessTheTabShowsWhyAndAnEmptyPage) {
  struct Case {
    const char* name;
    int tab;
    const char* text;
  };
  for (const Case c :
       {Case{"photos", 0, "no_permission_access_photo"}, Case{"music", 2, "no_permission_access_music"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib());
    library_->copyTo(lib());
    fs::remove_all(lib() / (c.tab == 0 ? "Pictures" : "Music"));
    if (c.tab == 0) fs::remove_all(lib() / "Videos");
    open();
    waitFor([&] { return page(2) != nullptr; }, "the tabs");
    if (c.tab != 0) chooseTab(c.tab);
    waitFor(
        [&] {
          auto label = gallery_->noPermissionLabel.lock();
          return !label->isHidden() && label->text() == localizedString(c.text);
        },
        "the no-permission text");
    EXPECT_EQ(gallery_->noPermissionLabel.lock()->text(), localizedString(c.text));
    EXPECT_TRUE(gallery_->filterBar.lock()->isHidden());
    EXPECT_EQ(pagesTop(), 0);
    EXPECT_FALSE(currentPage()->node);
    // Nothing to choose from.
    gallery_->onFilter();
    EXPECT_FALSE(gallery_->groupSegment.lock());
    close();
  }
}

TEST_F(GalleryTest, MenuOnATabletStopsTheRendererAndLeavesTheSplitView) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  auto renderer = fakes::device<StopCountingRenderer>("tv");
  DataModel::shared().devices.push_back(renderer);
  DataModel::shared().curRendererId = "tv";

  const graphics::Size tablet{1024, 768};
  ui::Screen::main().setSize(tablet);
  auto split = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
      MediaSplitViewController::sceneIdentifier);
  ASSERT_TRUE(split);
  split->setDelegate(split);
  gallery_ = ui::Storyboard::named("Main")->instantiateViewController<LocalGalleryViewController>(
      LocalGalleryViewController::sceneIdentifier);
  auto navigation = NavigationController::withRoot(gallery_);
  navigation->parentVC = split;
  split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
  auto controllers = split->viewControllers();
  if (controllers.empty()) controllers.push_back(navigation);
  controllers[0] = navigation;
  split->setViewControllers(controllers);

  auto home = std::make_shared<ui::ViewController>();
  host_.show(home, tablet, false);
  home->present(split, false);
  settle();
  waitFor([&] { return total(gridItems()) > 0; }, "the first group in the primary column");

  auto menu = gallery_->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(menu);
  const auto& left = navigation->navigationBar()->leftItemViews();
  ASSERT_FALSE(left.empty());
  tap(left.front());
  EXPECT_EQ(renderer->stops, 1);
  EXPECT_EQ(split->preferredDisplayMode(), ui::SplitDisplayMode::primaryHidden);
  EXPECT_FALSE(home->presentedViewController()) << "the split view is gone, at once";
}

// At a tablet's size, through the window's touches as the user gives them: home opens the library
// in a split view that fills the window, the library in the primary column takes taps, a tile
// opens the playback screen in the detail column, the display-mode button on its bar brings the
// column back, and the column's menu button returns to home.
TEST_F(GalleryTest, OnATabletATileInThePrimaryColumnOpensThePlaybackScreenInTheDetail) {
  const auto home = openHomeOnATablet();
  ASSERT_TRUE(home);
  auto split = std::dynamic_pointer_cast<MediaSplitViewController>(home->presentedViewController());
  ASSERT_TRUE(split) << log();
  EXPECT_EQ(split->view()->frame(), host_.window->bounds()) << "the split view fills the window";
  EXPECT_FALSE(home->view()->isDescendantOf(host_.window.get())) << "no dimmed home behind it";
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryOverlay);
  auto columns = split->viewControllers();
  ASSERT_EQ(columns.size(), 2u) << "the primary column beside the empty detail";
  auto primary = std::dynamic_pointer_cast<NavigationController>(columns.front());
  ASSERT_TRUE(primary);
  gallery_ = std::dynamic_pointer_cast<LocalGalleryViewController>(primary->topViewController());
  ASSERT_TRUE(gallery_);
  EXPECT_NEAR(primary->view()->frame().size.width, 320, 1e-9);
  auto placeholder = std::dynamic_pointer_cast<ui::NavigationController>(columns.back());
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->topViewController()->navigationItem()->leftBarButtonItem(), split->displayModeButtonItem());
  EXPECT_EQ(placeholder->view()->frame(), host_.window->bounds());
  waitFor([&] { return gridItems() == std::vector<int>{2, 1}; }, "the two days of photos in the column");

  // The first tile, hit where the user sees it.
  auto tile = grid()->collectionView()->cellForItem({0, 0});
  ASSERT_TRUE(tile);
  const auto centre = tile->convertPoint({tile->bounds().size.width / 2, tile->bounds().size.height / 2}, nullptr);
  ASSERT_LT(centre.x, 320);
  EXPECT_EQ(host_.window->hitTest(centre)->isDescendantOf(primary->view().get()), true);
  tap(tile);
  dispatch::main().advance(1.0);
  settle();
  columns = split->viewControllers();
  ASSERT_EQ(columns.size(), 2u);
  auto detail = std::dynamic_pointer_cast<ui::NavigationController>(columns.back());
  ASSERT_TRUE(detail);
  auto preview = std::dynamic_pointer_cast<PreviewViewController>(detail->topViewController());
  ASSERT_TRUE(preview) << "the playback screen is the detail";
  EXPECT_TRUE(preview->view()->isDescendantOf(host_.window.get()));
  EXPECT_EQ(detail->view()->frame(), host_.window->bounds());
  EXPECT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden) << "the column hides for the picture";

  // The display-mode button at the left of the playback screen's bar shows the column again.
  EXPECT_EQ(preview->navigationItem()->leftBarButtonItem(), split->displayModeButtonItem());
  const auto& buttons = detail->navigationBar()->leftItemViews();
  ASSERT_FALSE(buttons.empty());
  tap(buttons.front());
  dispatch::main().advance(1.0);
  settle();
  EXPECT_NE(split->displayMode(), ui::SplitDisplayMode::primaryHidden);
  EXPECT_NEAR(primary->view()->frame().origin.x, 0, 1e-9);

  // The column's menu button leaves the split view for home.
  const auto& menu = primary->navigationBar()->leftItemViews();
  ASSERT_FALSE(menu.empty());
  tap(menu.front());
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(home->presentedViewController());
  EXPECT_TRUE(home->view()->isDescendantOf(host_.window.get()));
}

// On a tablet the column brought back over an item's page has its tab list dropped down when the
// page hides the column again (the next item starts, or the page goes full screen): the list
// closes with the column, so nothing of it (its shadow reaches well past the list) stays drawn
// over the page, and the column comes back the next time without it.
TEST_F(GalleryTest, OnATabletTheColumnsDropDownsCloseWithTheColumn) {
  const auto home = openHomeOnATablet();
  ASSERT_TRUE(home);
  auto split = std::dynamic_pointer_cast<MediaSplitViewController>(home->presentedViewController());
  ASSERT_TRUE(split) << log();
  auto primary = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().front());
  ASSERT_TRUE(primary);
  gallery_ = std::dynamic_pointer_cast<LocalGalleryViewController>(primary->topViewController());
  ASSERT_TRUE(gallery_);
  waitFor([&] { return gridItems() == std::vector<int>{2, 1}; }, "the two days of photos in the column");
  tap(grid()->collectionView()->cellForItem({0, 0}));
  dispatch::main().advance(1.0);
  settle();
  ASSERT_EQ(split->displayMode(), ui::SplitDisplayMode::primaryHidden);

  enum class Open { tabList, groupChooser };
  for (const Open open : {Open::tabList, Open::groupChooser}) {
    SCOPED_TRACE(open == Open::tabList ? "tab list" : "group chooser");
    split->displayModeButtonItem()->sendAction();
    dispatch::main().advance(1.0);
    settle();
    ASSERT_NE(split->displayMode(), ui::SplitDisplayMode::primaryHidden);
    if (open == Open::tabList) {
      tap(gallery_->bmTabBar.lock());
      dispatch::main().advance(LocalGalleryViewController::slideDuration);
      settle();
      ASSERT_TRUE(gallery_->isTabListOpen());
    } else {
      tap(gallery_->filterBar.lock());
      ASSERT_TRUE(gallery_->groupSegment.lock());
    }

    // As the page does when the next item starts.
    ui::View::animate(0.3, [&] { split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden); });
    dispatch::main().advance(1.0);
    settle();
    EXPECT_FALSE(gallery_->isTabListOpen()) << "the tab list stayed open in the hidden column";
    EXPECT_FALSE(gallery_->groupSegment.lock()) << "the group chooser stayed open in the hidden column";
    EXPECT_FALSE(gallery_->tapView.lock());
  }
  // Back again: the column shows its library, no drop-down.
  split->displayModeButtonItem()->sendAction();
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(gallery_->isTabListOpen());
  EXPECT_FALSE(gallery_->groupSegment.lock());
  EXPECT_FALSE(gallery_->filterBar.lock()->isHidden());
}

}  // namespace
