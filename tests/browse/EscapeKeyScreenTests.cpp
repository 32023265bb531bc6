// Escape over everything the home screen opens, at a phone's and at a tablet's size: one press
// closes exactly the top-most thing, as its own close, cancel or back would; a pop-up closes alone,
// never the screen under it nor what that screen plays.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/browse/CollectionViewController.h"
#include "app/browse/HearthboxViewController.h"
#include "app/browse/HomeViewController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TopMenuCell.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DataModel.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/DisplayModeManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/media/PhotoTestMedia.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using graphics::Size;

constexpr Size kPhone{375, 667};
// Its width is also the dividing line in launch() and in the test loop: 375 is below 1024 and
// counts as a phone, 1024 itself counts as a tablet.
constexpr Size kTablet{1024, 768};
constexpr double kWait = peerlimits::seconds(peerlimits::kScreen);  // the library's lists are built on the global queue

// The TV the user chose: it counts the stops the app asks of it.
class StopCountingRenderer : public fakes::FakeRenderer {
 public:
  // Only counts and does not call the base class, so a test can compare the number before and
  // after a key press.
  void stop() override { ++stops; }
  int stops = 0;
};

// Builds a small media library on disk and launches the home screen over it. launch() and close()
// form a pair that may run many times within one test, while folders, storyboard and nibs stay
// registered from SetUp to TearDown.
class EscapeScreenTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DisplayModeManager::resetShared();
    // The maker is in place before launch() resets and fills the model, so the model's local
    // server is the photo library's one.
    DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });
    registerMainStoryboard();
    registerMediaListCellNibs();
    registerMediaGridCellNibs();
    // Two photos in one folder give the library a group with a tile at {0, 0}, the tile that
    // openLibrary() waits for and openPhoto() taps.
    phototest::put("photo.jpg", root_.path() / "lib/Pictures/Trip/a.jpg");
    phototest::put("photo.jpg", root_.path() / "lib/Pictures/Trip/b.jpg");
    fs::create_directories(root_.path() / "lib/Music");
    media::PhotoLibrary::shared()->setFolders({root_.path() / "lib/Pictures", root_.path() / "lib/Videos"});
    media::MusicLibrary::shared().setFolder(root_.path() / "lib/Music");
    // Keeps the tutorial card from covering home at launch; the case that needs the card opens it
    // explicitly with showTutorial().
    foundation::UserDefaults::standard().set("NoShowTutorial", true);
  }

  void TearDown() override {
    // The screens go first, then the global queue runs dry, then the main queue runs what that
    // work posted back. Only after this are the server, the libraries and the model reset, so that
    // no late block meets them half taken down.
    close();
    EXPECT_TRUE(dispatch::global().waitUntilIdle(kWait));
    dispatch::main().runUntilIdle();
    LocalHTTPServer::shared().stopServer();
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

  // Home as the launch shows it (inside the app's navigation controller on a phone, the window's
  // root on a tablet), with the TV chosen.
  void launch(Size size) {
    // A fresh model for each launch: one test launches many times, and TVs from earlier cases
    // would otherwise pile up in the registry.
    DataModel::resetShared();
    tv_ = fakes::device<StopCountingRenderer>("tv");
    tv_->displayName = "TV";
    DataModel::shared().devices.push_back(tv_);
    // Must equal the id of the device made above; this is what makes it the chosen TV, the one
    // whose stops are counted.
    DataModel::shared().curRendererId = "tv";
    // The screen gets its size before Home is made, so the screens see the same size as the window
    // they are put in.
    ui::Screen::main().setSize(size);
    home_ = HomeViewController::make();
    // The last argument asks for a navigation controller around Home: true for 375 points, false
    // for 1024, where Home is the window's root itself.
    host_.show(home_, size, size.width < kTablet.width);
  }

  // May be called twice in a row: the test closes after each case and TearDown closes again, and
  // resetting an empty pointer does nothing.
  void close() {
    host_.close();
    home_.reset();
    tv_.reset();
    dispatch::main().runUntilIdle();
  }

  // Lets animations and delayed steps run out, then lays out.
  void settle() {
    dispatch::main().advance(1.0);
    host_.settle();
  }

  // The answer says whether anything took the key. It is stored before settling, so by the time
  // the caller looks, the closing animation has already run out.
  bool escape() {
    const bool taken = ui::keyboard::escape();
    settle();
    return taken;
  }

  // Finds a menu row by its tag, not its position, so the order of the home menu does not matter.
  // The cast is unchecked and relies on the tree holding only MenuModel items. A missing tag fails
  // the test but leaves just this helper.
  void tapRow(const std::string& tag) {
    for (int row = 0; row < home_->treeView->numberOfRows(); ++row) {
      auto model = std::static_pointer_cast<MenuModel>(home_->treeView->itemForRow(row));
      if (model->tag == tag) {
        host_.tap(home_->treeView->cellForItem(model));
        settle();
        return;
      }
    }
    FAIL() << "no row " << tag;
  }

  // The screens in the order they lie over each other, the window's root first.
  std::vector<ui::ViewControllerPtr> presentedChain() const {
    std::vector<ui::ViewControllerPtr> chain;
    // The limit of 20 ends the walk even if screens were to present each other in a circle.
    for (auto shown = ui::rootViewController(host_.window); shown && chain.size() < 20;
         shown = shown->presentedViewController()) {
      chain.push_back(shown);
    }
    return chain;
  }

  // Searches from the window's root upwards and returns the first screen of the type, or null. For
  // each presented screen it tries the screen itself, then each column of a split view, then each
  // screen on a column's navigation stack, so the same call works in the phone and the tablet
  // layout.
  template <typename T>
  std::shared_ptr<T> find() const {
    for (const auto& shown : presentedChain()) {
      if (auto found = std::dynamic_pointer_cast<T>(shown)) return found;
      // A screen that is no split view is treated as its own single column, which lets one loop
      // serve both layouts.
      std::vector<ui::ViewControllerPtr> columns{shown};
      if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(shown)) columns = split->viewControllers();
      for (const auto& column : columns) {
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(column);
        // A column without a navigation controller is wrapped in a one-element list, so it is
        // still looked at.
        for (const auto& screen : stack ? stack->viewControllers() : std::vector<ui::ViewControllerPtr>{column}) {
          if (auto found = std::dynamic_pointer_cast<T>(screen)) return found;
        }
      }
    }
    return nullptr;
  }

  // Pop-ups that live inside a screen are not in the presented chain, so they appear as a suffix
  // to the screen's name, such as "gallery +tab list". A type not listed is just "screen": the
  // tablet's empty detail column, for example, or a plain controller pushed by a case.
  static std::string name(const ui::ViewControllerPtr& screen) {
    if (auto home = std::dynamic_pointer_cast<HomeViewController>(screen)) {
      return std::string("home") + (home->tutorialViewController ? " +tutorial" : "");
    }
    if (auto gallery = std::dynamic_pointer_cast<LocalGalleryViewController>(screen)) {
      // The gallery holds the chooser by a weak pointer, so an expired pointer counts as closed.
      return std::string("gallery") + (gallery->isTabListOpen() ? " +tab list" : "") +
             (gallery->groupSegment.lock() ? " +group chooser" : "");
    }
    if (auto server = std::dynamic_pointer_cast<HearthboxViewController>(screen)) {
      return std::string("server") + (server->isTabListOpen() ? " +tab list" : "");
    }
    if (auto preview = std::dynamic_pointer_cast<PreviewViewController>(screen)) {
      // The volume view may not exist yet or may exist hidden; neither counts as open.
      return std::string("preview") + (preview->volumeView && !preview->volumeView->isHidden() ? " +volume" : "");
    }
    if (std::dynamic_pointer_cast<ui::AlertController>(screen)) return "sheet";
    return "screen";
  }

  // Joins a navigation stack from the bottom up, so the library with a screen pushed over it reads
  // "gallery > screen". A column without a stack is just its name.
  static std::string stack(const ui::ViewControllerPtr& column) {
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(column);
    if (!navigation) return name(column);
    std::string text;
    for (const auto& screen : navigation->viewControllers()) text += (text.empty() ? "" : " > ") + name(screen);
    return text;
  }

  // What the user sees, e.g. "home, split[gallery > screen | preview (column hidden)], sheet".
  std::string shown() const {
    // Commas separate screens presented over each other, bars separate the columns of a split
    // view. The test's expected texts are compared with this string exactly, so a change of
    // wording here has to be made there as well.
    std::string text;
    for (const auto& screen : presentedChain()) {
      if (!text.empty()) text += ", ";
      if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(screen)) {
        const auto columns = split->viewControllers();
        text += "split[";
        for (size_t i = 0; i < columns.size(); ++i) text += (i ? " | " : "") + stack(columns[i]);
        if (split->displayMode() == ui::SplitDisplayMode::primaryHidden) text += " (column hidden)";
        text += "]";
      } else {
        text += stack(screen);
      }
    }
    return text;
  }

  // Runs the main queue until `done`, laying out as the window would between frames.
  void waitFor(const std::function<bool()>& done, const std::string& what) {
    // The layout pass inside the condition matters: the conditions ask for cells, and a table or
    // grid that is never laid out may have none to give. The details after the assertion are put
    // together only when it fails.
    ASSERT_TRUE(dispatch::main().runUntil(
        [&] {
          host_.window->layoutIfNeeded();
          return done();
        },
        kWait))
        << what << "; shown: " << shown() << "; log:\n"
        << log();
    settle();
  }

  // Follows the way from the gallery over its tab controller and the current page to the grid. Any
  // link may be absent while the library is still building; the result is null then, so a waiting
  // condition can call this again and again.
  std::shared_ptr<CollectionViewController> grid() {
    auto gallery = find<LocalGalleryViewController>();
    auto tabs = gallery ? gallery->tabController.lock() : nullptr;
    // An empty tab controller has to be ruled out before its list is indexed with the gallery's
    // current index.
    if (!tabs || tabs->viewControllers().empty()) return nullptr;
    auto page = std::dynamic_pointer_cast<SelectableViewController>(
        tabs->viewControllers()[static_cast<size_t>(gallery->currentIndex())]);
    return page ? std::dynamic_pointer_cast<CollectionViewController>(page->contentViewController) : nullptr;
  }

  // Home's "photos" row: the library, its Photos tab's first group shown as a grid.
  void openLibrary() {
    tapRow("photos");
    waitFor(
        [&] {
          auto shownGrid = grid();
          // The section count is tested first, so the tile at {0, 0} is asked for only once a
          // section exists.
          return shownGrid && shownGrid->collectionView()->numberOfSections() > 0 &&
                 shownGrid->collectionView()->cellForItem({0, 0}) != nullptr;
        },
        "the library's first group");
  }

  // A photo's tile: its playback screen, playing on the TV.
  std::shared_ptr<PreviewViewController> openPhoto() {
    openLibrary();
    // A fatal failure in openLibrary() returns from that function alone, so it has to be asked
    // about here, or the next line would use a null grid.
    if (::testing::Test::HasFatalFailure()) return nullptr;
    host_.tap(grid()->collectionView()->cellForItem({0, 0}));
    settle();
    auto preview = find<PreviewViewController>();
    // An ASSERT cannot be used in a function that returns a value, so this one only records the
    // failure, and callers must check for null.
    EXPECT_TRUE(preview) << shown();
    return preview;
  }

  // Shuts the logger down before reading its file. waitFor() streams this text into its assertion,
  // where it is evaluated only on failure, so a passing wait leaves the logger alone.
  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  testsupport::ScreenHost host_;
  std::shared_ptr<HomeViewController> home_;
  std::shared_ptr<StopCountingRenderer> tv_;
};

// Each case opens one thing from a fresh launch, presses Escape once and compares the whole
// visible arrangement. Comparing everything, not just the thing opened, shows that nothing beneath
// it closed along with it.
TEST_F(EscapeScreenTest, OnePressClosesOnlyTheTopMostThingAtEachSize) {
  struct Case {
    const char* name;
    std::function<void()> open;
    // What shows before and after the press, on a phone and on a tablet; an empty phone text
    // means the case is a tablet's only.
    std::string phoneBefore;
    std::string phoneAfter;
    std::string tabletBefore;
    std::string tabletAfter;
    // The screen that goes takes its playback with it, as its back button would; a pop-up never.
    bool mayStopTheTV = false;
  };
  // Turns an action on the gallery into a case's opening step: open the library, act, settle. The
  // action is captured by value because the returned function outlives this call.
  const auto onGallery = [this](const std::function<void(LocalGalleryViewController&)>& act) {
    return [this, act] {
      openLibrary();
      if (HasFatalFailure()) return;
      act(*find<LocalGalleryViewController>());
      settle();
    };
  };
  // The same for the playback screen. With no preview it returns without acting; openPhoto() has
  // recorded the failure by then.
  const auto onPhoto = [this](const std::function<void(PreviewViewController&)>& act) {
    return [this, act] {
      auto preview = openPhoto();
      if (!preview) return;
      act(*preview);
      settle();
    };
  };
  // Equal texts before and after, as in the first case, mean that Escape has nothing to close and
  // must report the key as not taken.
  const std::vector<Case> cases = {
      {"home alone", [] {}, "home", "home", "home", "home"},
      {"the tutorial card goes as its Skip", [this] { home_->showTutorial(); }, "home +tutorial", "home",
       "home +tutorial", "home"},
      // On a tablet the column's menu button, which Escape uses there, also stops the chosen TV
      // (nothing plays on it by then: its playback screen went before the column's root showed).
      {"the library at its root goes back to home", [this] { openLibrary(); }, "home > gallery", "home",
       "home, split[gallery | screen]", "home", true},
      {"the library's tab list",
       onGallery([](LocalGalleryViewController& gallery) { gallery.onShowTabBarController(); }),
       "home > gallery +tab list", "home > gallery", "home, split[gallery +tab list | screen]",
       "home, split[gallery | screen]"},
      {"the library's group chooser", onGallery([](LocalGalleryViewController& gallery) { gallery.onFilter(); }),
       "home > gallery +group chooser", "home > gallery", "home, split[gallery +group chooser | screen]",
       "home, split[gallery | screen]"},
      {"a screen pushed over the library goes back in its column", onGallery([](LocalGalleryViewController& gallery) {
         gallery.navigationController()->push(ui::ViewController::make(), false);
       }),
       "home > gallery > screen", "home > gallery", "home, split[gallery > screen | screen]",
       "home, split[gallery | screen]"},
      {"the server library's tab list",
       [this] {
         tapRow("remote");
         auto server = find<HearthboxViewController>();
         // This only leaves the lambda; the loop below asks for fatal failures after each opening
         // step and stops there.
         ASSERT_TRUE(server) << shown();
         server->onShowTabBarController();
         settle();
       },
       "home > server +tab list", "home > server", "home, split[server +tab list | screen]",
       "home, split[server | screen]"},
      {"the volume pop-up over a playing photo",
       onPhoto([](PreviewViewController& preview) { preview.toggleVolumeView(); }), "home > gallery, preview +volume",
       "home > gallery, preview", "home, split[gallery | preview +volume (column hidden)]",
       "home, split[gallery | preview (column hidden)]"},
      {"the play-to sheet",
       onPhoto([](PreviewViewController& preview) { preview.showPlayToSheet(preview.playToButton); }),
       "home > gallery, preview, sheet", "home > gallery, preview",
       "home, split[gallery | preview (column hidden)], sheet", "home, split[gallery | preview (column hidden)]"},
      {"the playback screen goes back to the library", onPhoto([](PreviewViewController&) {}),
       "home > gallery, preview", "home > gallery", "home, split[gallery | preview (column hidden)]",
       "home, split[gallery | screen]", true},
      {"the column shown by its button over the playback screen hides again", onPhoto([this](PreviewViewController&) {
         // Only the tablet layout has a split view to find, which is why this case has no phone
         // text. The button brings the column back, so "(column hidden)" is missing before the
         // press and there again after it.
         find<MediaSplitViewController>()->displayModeButtonItem()->sendAction();
       }),
       "", "", "home, split[gallery | preview]", "home, split[gallery | preview (column hidden)]"},
  };
  for (const Size size : {kPhone, kTablet}) {
    const bool tablet = size.width >= kTablet.width;
    for (const auto& c : cases) {
      const std::string& before = tablet ? c.tabletBefore : c.phoneBefore;
      const std::string& after = tablet ? c.tabletAfter : c.phoneAfter;
      // Skipped before launching, so a tablet-only case never runs its opening step on a phone.
      if (before.empty()) continue;
      SCOPED_TRACE(std::string(tablet ? "tablet: " : "phone: ") + c.name);
      launch(size);
      c.open();
      if (HasFatalFailure()) return;
      // Fatal, because a wrong starting arrangement would make the comparison after the press
      // meaningless.
      ASSERT_EQ(shown(), before);
      // Read after the opening step, so stops that opening itself caused are not blamed on Escape.
      const int stops = tv_->stops;
      // The key must be reported as taken exactly when the arrangement is expected to change.
      EXPECT_EQ(escape(), before != after);
      EXPECT_EQ(shown(), after);
      // Where a stop is permitted the count is not looked at; such a case passes with or without
      // one.
      if (!c.mayStopTheTV) {
        EXPECT_EQ(tv_->stops, stops) << "Escape stopped the TV";
      }
      close();
    }
  }
}

}  // namespace
