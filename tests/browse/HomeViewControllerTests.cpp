/*
 * Runs the home screen in a window of its own and checks what it shows, opens and reports when it
 * is touched. The fixture replaces the outside world with recorders: sign-in pages, analytics
 * events, review requests and discovery calls land in its members, where the tests read them. A
 * test calls launch() first, acts through tap(), tapRow() or the device helpers, and then looks at
 * the views. Time moves only when a test advances the main queue, so notices, animations and
 * delays are checked just before and just after they fall due. Much of the state is process-wide,
 * which is why SetUp() and TearDown() both reset it.
 */
#include "app/browse/HomeViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/Views/DRMenu.h"
#include "app/Views/MenuDeviceCell.h"
#include "app/Views/MenuItemCell.h"
#include "app/Views/NavigationController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/browse/TopMenuCell.h"
#include "app/help/FeedBackTableViewController.h"
#include "app/help/TutorialViewController.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/services/StoreReviewHelper.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/UPnPControlPoint.h"
#include "components/KeloAccount/KeloClient.h"
#include "components/products/AdvWebViewController.h"
#include "components/products/MoreProductsViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/services/Analytics.h"
#include "platform/services/ReviewPrompt.h"
#include "platform/services/WebAuthSession.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/DocumentPickerViewController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/components/FakeAccountService.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using fakes::FakeRenderer;
using fakes::FakeSource;
using graphics::Point;
using graphics::Size;

// A media server or renderer as discovery would put it in the registry.
template <typename T>
std::shared_ptr<T> found(std::string id, std::string name, std::optional<std::string> host = std::nullopt) {
  // The device is made from its id alone, and that id is also the tag under which row() finds it
  // in the tree. Without a host the tree row has no subtitle to show.
  auto device = fakes::device<T>(std::move(id));
  device->displayName = std::move(name);
  device->hostAddress = std::move(host);
  return device;
}

// Sizes in points. The expected layouts below count a width above 700 as a tablet's, so 375 falls
// on the phone's side and 1024 on the tablet's.
constexpr Size kPhone{375, 667};
constexpr Size kTablet{1024, 768};

// Discovery's sockets stay closed: the logo's restart is seen through these calls.
class RecordingExplorer : public UPnPControlPoint::Explorer {
 public:
  // Holds a reference to the fixture's list, because the explorer itself is moved into the control
  // point and out of the test's reach. The list has to outlive it.
  explicit RecordingExplorer(std::vector<std::string>& calls) : calls_(calls) {}
  void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>&) override { calls_.push_back("delegate"); }
  bool hasSockets() const override { return false; }
  bool startExploring(const std::vector<std::string>&) override {
    calls_.push_back("explore");
    return true;
  }
  void stop() override { calls_.push_back("stop"); }
  bool isNetworkChanged() override { return false; }
  void sendFromUnicastSockets(const std::string&) override {}

 private:
  std::vector<std::string>& calls_;
};

// Fixture for one home screen at a time. Its recorders capture this, so whatever SetUp() installs
// in a shared service has to be taken out again before the fixture is destroyed.
class HomeScreenTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // the log of this test goes to this test's folder
    // A device left in the registry by another test would change the rows and the count line.
    DataModel::resetShared();
    StoreReviewHelper::resetSharedForTesting();
    services::ReviewPrompt::shared().setRequestHandler([this] { ++reviewRequests_; });
    // Keeps the names in the order they are logged and drops the parameters.
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters&) { events_.push_back(name); });
    // Answers as if the page had opened, without a browser. The address waits in signInPages_
    // until finishSignIn() fetches it.
    services::WebAuthSession::setOpenerForTesting([this](const std::string& url, std::function<void(bool)> done) {
      signInPages_.push_back(url);
      done(true);
    });
    // The account service is a member of the fixture, so it already exists here and can tell its
    // address.
    KeloClient::configure(service_.baseUrl(), kelotest::kClientId, kelotest::kClientSecret, kelotest::kCallbackUrl);
    // The first-start tutorial would lie over the rows the tests tap; its own test starts afresh.
    foundation::UserDefaults::standard().set("NoShowTutorial", true);
  }

  void TearDown() override {
    // The dispatcher was made for this window and goes before it.
    touches_.reset();
    // The window list outlives the test: what the home screen presented must go with it.
    if (window_) ui::setRootViewController(window_, nullptr);
    window_.reset();
    home_.reset();
    controlPoint_.reset();
    LocalHTTPServer::shared().stopServer();
    // These three handlers point into the fixture; left installed, they would be called on a
    // destroyed object by the next test that triggers them.
    services::WebAuthSession::setOpenerForTesting(nullptr);
    services::Analytics::shared().setSinkForTesting(nullptr);
    services::ReviewPrompt::shared().setRequestHandler(nullptr);
    ui::Storyboard::removeAllForTesting();
    // Undoes the size set by launch(), so that a tablet test does not hand its screen to the next
    // one.
    ui::Screen::main().resetForTesting();
    DataModel::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // The launch's window: the home screen inside the app's navigation controller on a phone, as
  // the root itself on a tablet.
  void launch(Size size = kPhone) {
    // The size is set before anything is built, because the idiom asked for below follows from the
    // screen.
    ui::Screen::main().setSize(size);
    window_ = ui::Window::make({{0, 0}, size});
    home_ = HomeViewController::make();
    // Anything the explorer is told during the launch is recorded too, so a test about later calls
    // clears explorerCalls_ first.
    controlPoint_ = UPnPControlPoint::make(std::make_unique<RecordingExplorer>(explorerCalls_));
    home_->setControlPoint(controlPoint_);
    if (ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad) {
      ui::setRootViewController(window_, home_);
    } else {
      ui::setRootViewController(window_, NavigationController::withRoot(home_));
    }
    window_->makeKeyAndVisible();
    // The views need their frames before the dispatcher can aim a touch at them.
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }

  // Runs the queued work first and lays out afterwards, since that work may change the views. It
  // does not move the clock: a notice due in three seconds or a running animation needs advance().
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // The rows of the tree, top to bottom, as "title" or "title | subtitle".
  std::vector<std::string> rows() {
    // Counts the rows that are on show, so the children of a folded row are left out. The cast
    // relies on each item of the tree being a MenuModel.
    std::vector<std::string> shown;
    for (int row = 0; row < home_->treeView->numberOfRows(); ++row) {
      auto model = std::static_pointer_cast<MenuModel>(home_->treeView->itemForRow(row));
      shown.push_back(model->subTitle.empty() ? model->title : model->title + " | " + model->subTitle);
    }
    return shown;
  }
  // Finds a row by its tag, which for a device is its id. The result is null when the row is
  // folded away or gone, so callers check it before use.
  MenuModelPtr row(const std::string& tag) {
    for (int row = 0; row < home_->treeView->numberOfRows(); ++row) {
      auto model = std::static_pointer_cast<MenuModel>(home_->treeView->itemForRow(row));
      if (model->tag == tag) return model;
    }
    return nullptr;
  }

  // A null target converts to window coordinates, which is what the dispatcher takes. A view of
  // 100 x 40 gives its own point (50, 20), moved to where the view lies in the window.
  Point centreOf(const ui::ViewPtr& view) {
    return view->convertPoint({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr);
  }
  // A failed ASSERT in a helper returns from the helper only. The test goes on, with the failure
  // recorded and no touch sent.
  void tap(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    touches_->tap(centreOf(view));
    settle();
  }
  void tapRow(const std::string& tag) {
    auto model = row(tag);
    ASSERT_TRUE(model) << tag;
    // The cell is looked up at the moment of the tap, since a reload may have given the row
    // another one.
    tap(home_->treeView->cellForItem(model));
  }
  void openDrawer() {
    tap(home_->profileButton);
    // 0.3 seconds bring the opening animation to its end, so that the rows inside are at full size
    // when they are tapped.
    dispatch::main().advance(0.3);
    settle();
  }

  // Discovery puts a device in the registry and tells the screens.
  void addDevice(const BADevicePtr& device) {
    // The registry changes before the notice goes out: a screen that counts the devices in its
    // handler has to find this one already there.
    DataModel::shared().devices.push_back(device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceAddedNotification, device);
    settle();
  }
  void removeDevice(const BADevicePtr& device) {
    auto& devices = DataModel::shared().devices;
    // Compares pointers, so it removes this very object and would leave another device with the
    // same id alone.
    std::erase(devices, device);
    foundation::NotificationCenter::defaultCenter().post(kDeviceRemovedNotification, device);
    settle();
  }

  // The browser shows the latest sign-in page and hands its redirect to the app.
  void finishSignIn() {
    ASSERT_FALSE(signInPages_.empty());
    net::HttpRequest request("GET", signInPages_.back());
    // The redirect is the result wanted here. Its Location is the callback address, which goes to
    // the app's client instead of being fetched over HTTP.
    request.followRedirects = false;
    auto page = net::HttpClient::send(request);
    auto location = page.headers.value("Location");
    ASSERT_TRUE(location);
    ASSERT_TRUE(KeloClient::shared()->handleOpenUrl(*location));
    // The client is not signed in yet when handleOpenUrl() returns, so the queue runs until it is,
    // or until the time limit fails the test.
    ASSERT_TRUE(dispatch::main().runUntil([] { return KeloClient::shared()->signedIn(); },
                                          peerlimits::seconds(peerlimits::kAnswer)));
    // Emptied so that a later check of this list sees only pages asked for after this sign-in.
    signInPages_.clear();
    settle();
  }
  void signIn() {
    // The completion's error is ignored, because finishSignIn() checks the outcome itself. The
    // queue runs in between, so that the page has been asked for before it is fetched.
    KeloClient::shared()->signIn([](std::optional<KeloError>) {});
    dispatch::main().runUntilIdle();
    finishSignIn();
  }

  std::string label() const { return home_->deviceNotificationLabel->text(); }
  // The log since the last call: closing the log writes it out, and the next line starts a new
  // file.
  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Declared first and therefore destroyed last, after the screens that may still hold work for
  // the account client.
  kelotest::FakeAccountService service_;
  std::vector<std::string> signInPages_;
  std::vector<std::string> events_;
  // Stands before controlPoint_, since members are destroyed in reverse order and the explorer
  // inside the control point refers to this list.
  std::vector<std::string> explorerCalls_;
  int reviewRequests_ = 0;
  ui::WindowPtr window_;
  std::shared_ptr<HomeViewController> home_;
  std::shared_ptr<UPnPControlPoint> controlPoint_;
  // Made anew by each launch() for its window and null before the first one, so tap() cannot be
  // used until a screen is up.
  std::unique_ptr<ui::EventDispatcher> touches_;
};

TEST_F(HomeScreenTest, TreeShowsTheThreeSourcesWithThisComputerUnfolded) {
  launch();
  // A null parent asks for the top level. There are three such rows, and the five below come from
  // the first one being unfolded with its two children.
  EXPECT_EQ(home_->numberOfChildren(*home_->treeView, nullptr), 3);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Play from this computer", "My photos, videos and music", "My files",
                                              "Play from YouTube", "Play from PC and media servers"}));

  // One row with the height, separator inset and kind of cell it must have.
  struct Case {
    std::string tag;
    double height;
    double separatorLeft;
    const char* cellType;
  };
  // "youtube" is the odd one: it stands at the top level and uses the top cell, but has the
  // 60-point height and the 50-point separator inset of the rows above it.
  const Case cases[] = {{"local", 80, 0, "top"},
                        {"photos", 60, 50, "item"},
                        {"files", 60, 50, "item"},
                        {"youtube", 60, 50, "top"},
                        {"remote", 80, 0, "top"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto cell = home_->treeView->cellForItem(row(c.tag));
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->frame().size.height, c.height);
    EXPECT_DOUBLE_EQ(cell->separatorView()->frame().origin.x, c.separatorLeft);
    // Each cell is held against both classes, so one of the wrong kind fails twice and one of
    // neither kind fails as well.
    EXPECT_EQ(std::string(c.cellType) == "top", std::dynamic_pointer_cast<TopMenuCell>(cell) != nullptr);
    EXPECT_EQ(std::string(c.cellType) == "item", std::dynamic_pointer_cast<MenuItemCell>(cell) != nullptr);
  }
  auto local = std::dynamic_pointer_cast<TopMenuCell>(home_->treeView->cellForItem(row("local")));
  EXPECT_EQ(local->titleLabel->text(), "Play from this computer");
  EXPECT_EQ(label(), "0 media servers and 0 play-to devices found");
  EXPECT_EQ(home_->checkLabel->text(), "Check connection");
  EXPECT_EQ(home_->checkLabel->attributedText().runs().at(0).attributes.underline, ui::UnderlineStyle::single);
  // The whole list is compared: a launch logs this one event and nothing else.
  EXPECT_EQ(events_, std::vector<std::string>{"screen_view"});
}

TEST_F(HomeScreenTest, ServerComesAndGoesUnderRemoteWithItsNotices) {
  launch();
  auto server = found<FakeSource>("uuid:nas", "Living-room NAS", "198.18.0.7");
  addDevice(server);
  EXPECT_EQ(rows().back(), "Living-room NAS | 198.18.0.7");
  auto cell = std::dynamic_pointer_cast<MenuDeviceCell>(home_->treeView->cellForItem(row("uuid:nas")));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->hostLabel->text(), "198.18.0.7");
  EXPECT_EQ(label(), "Living-room NAS found");
  // A notice stays for three seconds. It is still there at 2.9 and has given way to the count at
  // 3.1.
  dispatch::main().advance(2.9);
  EXPECT_EQ(label(), "Living-room NAS found");
  dispatch::main().advance(0.2);
  EXPECT_EQ(label(), "1 media server and 0 play-to devices found");

  // A renderer's notice, then the server leaving while it shows: the newer text wins, and the
  // renderer's timer still brings the count back when it fires.
  auto tv = found<FakeRenderer>("uuid:tv", "Kitchen TV");
  addDevice(tv);
  EXPECT_EQ(rows().size(), 6u) << "a renderer is no source";
  // The TV's notice started at 0 and is due to end at 3.0; the server leaves at 1.0.
  dispatch::main().advance(1.0);
  removeDevice(server);
  EXPECT_EQ(label(), "Living-room NAS is gone");
  EXPECT_EQ(rows().size(), 5u);
  // Reaches 3.05, just past the TV's timer. The server's notice is only 2.05 seconds old by then,
  // but the count replaces it.
  dispatch::main().advance(2.05);
  EXPECT_EQ(label(), "0 media servers and 1 play-to device found");

  // The TV leaves at 3.05, while the timer of the server's notice is still to fire at 4.0.
  removeDevice(tv);
  EXPECT_EQ(label(), "Kitchen TV is gone");
  // A source that is neither the PC server nor a DLNA server leaves without a notice.
  auto other = found<FakeSource>("local", "Files");
  other->dlna = false;
  // Put in the registry without a notification, so that no notice of its arrival covers the label.
  // It still counts as a media server.
  DataModel::shared().devices.push_back(other);
  // Reaches 5.15, past the server's timer at 4.0. The TV's own notice would have lasted until
  // 6.05, so this count too comes from the earlier timer.
  dispatch::main().advance(2.1);
  EXPECT_EQ(label(), "1 media server and 0 play-to devices found");
  removeDevice(other);
  // The count from before the departure stays in place, because this departure sets no text.
  EXPECT_EQ(label(), "1 media server and 0 play-to devices found") << "no notice";
}

// Singular and plural are chosen for the two kinds separately, and zero takes the plural: {1, 2}
// gives "1 media server and 2 play-to devices".
TEST_F(HomeScreenTest, CountLinePicksTheKeyByNumbers) {
  struct Case {
    int servers;
    int renderers;
    std::string text;
  };
  const Case cases[] = {{0, 0, "0 media servers and 0 play-to devices found"},
                        {0, 2, "0 media servers and 2 play-to devices found"},
                        {1, 1, "1 media server and 1 play-to device found"},
                        {2, 1, "2 media servers and 1 play-to device found"},
                        {1, 2, "1 media server and 2 play-to devices found"},
                        {3, 2, "3 media servers and 2 play-to devices found"}};
  launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is worked out from the registry at the call, so the devices can be swapped
    // directly, with neither a notification nor a new launch.
    DataModel::shared().devices.clear();
    for (int i = 0; i < c.servers; ++i) {
      DataModel::shared().devices.push_back(found<FakeSource>("s" + std::to_string(i), "S"));
    }
    for (int i = 0; i < c.renderers; ++i) {
      DataModel::shared().devices.push_back(found<FakeRenderer>("r" + std::to_string(i), "R"));
    }
    EXPECT_EQ(home_->deviceCountText(), c.text);
  }
}

TEST_F(HomeScreenTest, DrawerGrowsOutOfItsCornerAndClosesOnATapOutside) {
  launch();
  ASSERT_TRUE(home_->drMenu);
  EXPECT_TRUE(home_->drMenu->isHidden());
  EXPECT_TRUE(home_->backView->isHidden());

  tap(home_->profileButton);
  auto drawer = home_->drMenu;
  EXPECT_FALSE(drawer->isHidden());
  EXPECT_TRUE(drawer->opened);
  EXPECT_FALSE(home_->backView->isHidden());
  // A third of the way through the animation. The presentation holds the value on its way between
  // the ends, while the drawer's own state already says opened.
  dispatch::main().advance(0.1);
  const double growing = drawer->presentation().transform.a;
  EXPECT_GT(growing, 0.01);
  EXPECT_LT(growing, 0.99);
  dispatch::main().advance(0.2);
  settle();
  EXPECT_DOUBLE_EQ(drawer->presentation().transform.a, 1);
  // Its top-right corner sits 20 points in from the right edge, 41 below the top guide.
  const auto frame = drawer->frame();
  // The right edge is at 375 - 20 = 355, whatever width the menu takes for its texts.
  EXPECT_NEAR(frame.origin.x + frame.size.width, kPhone.width - 20, 0.01);
  EXPECT_NEAR(frame.origin.y, home_->view()->safeAreaInsets().top + 41, 0.01);
  EXPECT_NEAR(frame.size.width, drawer->menuWidth(), 0.01);

  // A point well below the drawer: the signed-out menu is 224 high and starts 41 below the top
  // guide, so with a 20-point status bar it ends at 285.
  touches_->tap({40, 500});
  settle();
  EXPECT_FALSE(drawer->opened);
  EXPECT_TRUE(home_->backView->isHidden());
  // Hiding it at once would cut the closing animation short. The state changes with the tap and
  // the view follows 0.3 seconds later.
  EXPECT_FALSE(drawer->isHidden()) << "it shrinks first";
  dispatch::main().advance(0.3);
  settle();
  EXPECT_TRUE(drawer->isHidden());
  // The hidden drawer is put back to full scale and does not keep the tiny one it shrank to.
  EXPECT_TRUE(drawer->transform().isIdentity());
}

TEST_F(HomeScreenTest, AccountRowSignsInOnlyWhenSignedOut) {
  launch();
  openDrawer();
  // The drawer's outlets are weak pointers, since the view tree owns the views; each one is locked
  // when it is needed.
  auto account = home_->drMenu->signInOrUsernameLabel.lock();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->text(), "Sign in");
  EXPECT_TRUE(home_->drMenu->signOutView.lock()->isHidden());
  EXPECT_DOUBLE_EQ(home_->drMenu->menuHeight.lock()->constant(), 224);
  tap(account);
  EXPECT_FALSE(home_->drMenu->opened);
  EXPECT_EQ(signInPages_.size(), 1u) << "the sign-in page opens once";
  // The HUD shows from the tap until the client's completion runs, which needs the browser's part
  // below.
  EXPECT_TRUE(ui::ProgressHUD::HUDForView(home_->view()));

  // The browser finishes it; the next opening shows the name.
  finishSignIn();
  // Gives the completion and the HUD's disappearance time to finish.
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(ui::ProgressHUD::HUDForView(home_->view())) << "the completion hides the HUD";
  openDrawer();
  account = home_->drMenu->signInOrUsernameLabel.lock();
  EXPECT_EQ(account->text(), KeloClient::shared()->userProfile()->username);
  EXPECT_FALSE(home_->drMenu->signOutView.lock()->isHidden());
  // 269 - 224 = 45 points more than before, now that the sign-out row is on show.
  EXPECT_DOUBLE_EQ(home_->drMenu->menuHeight.lock()->constant(), 269);
  tap(account);
  EXPECT_FALSE(home_->drMenu->opened);
  EXPECT_TRUE(signInPages_.empty()) << "signed in: the row only closes the drawer";
}

TEST_F(HomeScreenTest, ExploreRowPresentsTheMakersProductsAndLogsTheStickEvents) {
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = true;
  launch();
  openDrawer();
  // Drops what the launch logged, so that the comparison at the end covers the two stick events
  // alone.
  events_.clear();
  tap(home_->drMenu->exploreView.lock());
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(home_->drMenu->opened);
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  auto products = std::dynamic_pointer_cast<MoreProductsViewController>(navigation->topViewController());
  ASSERT_TRUE(products);
  // The numbers are compared in the order shown, which is not sorted, so a list in another order
  // fails as well as one with a missing product.
  std::vector<int> numbers;
  for (const auto& product : products->dataList()) numbers.push_back(product.advid);
  EXPECT_EQ(numbers, (std::vector<int>{6, 2, 1, 0, 5, 7}));

  // The stick's card reports the tap; its page reports the cart.
  foundation::UrlOpener::shared().startRecordingForTesting({});
  products->hitProduct(0);
  foundation::UrlOpener::shared().stopRecordingForTesting();
  dispatch::main().advance(1.0);
  settle();
  auto page = std::dynamic_pointer_cast<ui::NavigationController>(products->presentedViewController());
  ASSERT_TRUE(page);
  auto web = std::dynamic_pointer_cast<AdvWebViewController>(page->topViewController());
  ASSERT_TRUE(web && web->addtoChartBlock);
  // Calls the block directly in place of the page's cart, so no page has to load for the second
  // event.
  web->addtoChartBlock();
  EXPECT_EQ(events_, (std::vector<std::string>{"NetWork_Stick", "Stick_AddToCart"}));
}

TEST_F(HomeScreenTest, HelpRowPresentsTheHelpMenuInAnOpaqueTealNavigation) {
  // The screens behind the rows are made from registered scenes, so these have to be in place
  // before the tap. TearDown() removes them.
  registerMainStoryboard();
  launch();
  openDrawer();
  tap(home_->drMenu->infoView.lock());
  // One second covers both the drawer closing and the full-screen presentation that follows.
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(home_->drMenu->opened);
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
  // The text after an assertion is evaluated only when it fails, so log() does not close the log
  // file of a test that goes well.
  ASSERT_TRUE(navigation) << log();
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
  EXPECT_EQ(navigation->navigationBar()->barTintColor(), (graphics::Color{0, 0.8, 0.8, 1}));
  EXPECT_TRUE(std::dynamic_pointer_cast<FeedBackTableViewController>(navigation->topViewController()));
}

TEST_F(HomeScreenTest, SettingsRowClosesTheDrawerAndPresentsTheSettingsFullScreen) {
  launch();
  openDrawer();
  tap(home_->drMenu->settingView.lock());
  dispatch::main().advance(1.0);
  settle();
  EXPECT_FALSE(home_->drMenu->opened);
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
  ASSERT_TRUE(navigation) << log();
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_TRUE(std::dynamic_pointer_cast<SettingsViewController>(navigation->topViewController()));
}

TEST_F(HomeScreenTest, SignOutAsksFirstAndNoKeepsTheAccount) {
  launch();
  signIn();
  // The order matters: "No" has to leave the account signed in, or the round with "Yes" would have
  // no sign-out row to tap.
  for (const char* answer : {"No", "Yes"}) {
    SCOPED_TRACE(answer);
    openDrawer();
    tap(home_->drMenu->signOutView.lock());
    EXPECT_FALSE(home_->drMenu->opened);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(home_->presentedViewController());
    ASSERT_TRUE(alert);
    // The alert's buttons can be touched once its own presentation has ended.
    dispatch::main().advance(0.4);
    settle();
    EXPECT_EQ(alert->title(), "Do you want to sign out?");
    ASSERT_EQ(alert->actions().size(), 2u);
    // Picks the button by its title, so the test does not depend on the order of the two actions.
    for (const auto& action : alert->actions()) {
      if (action->title() == answer) tap(alert->buttonFor(action));
    }
    dispatch::main().advance(0.4);
    settle();
    // After "No" the right side is true and the account must remain; after "Yes" it is false and
    // the account must be gone.
    EXPECT_EQ(KeloClient::shared()->signedIn(), std::string(answer) == "No");
  }
  openDrawer();
  EXPECT_EQ(home_->drMenu->signInOrUsernameLabel.lock()->text(), "Sign in");
}

TEST_F(HomeScreenTest, TutorialIsOfferedOnTheFirstStartOnlyAndSkipReleasesIt) {
  // Undoes the flag from SetUp(), which makes this launch a first start.
  foundation::UserDefaults::standard().remove("NoShowTutorial");
  launch();
  // The flag is written during the launch, ahead of the delay. A user who leaves before the
  // tutorial appears is therefore not offered it again.
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("NoShowTutorial"), true) << "set before it shows";
  EXPECT_FALSE(home_->tutorialViewController);
  dispatch::main().advance(HomeViewController::tutorialDelaySeconds);
  settle();
  auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(home_->tutorialViewController);
  ASSERT_TRUE(tutorial);
  EXPECT_EQ(tutorial->parent().get(), home_.get());
  EXPECT_EQ(tutorial->view()->superview(), home_->view());
  EXPECT_EQ(tutorial->view()->frame(), home_->view()->bounds()) << "the card's layer covers the home screen";
  EXPECT_EQ(tutorial->delegate.lock(), std::static_pointer_cast<TutorialViewControllerDelegate>(home_));

  // Skip, touched on screen: the card leaves its parent and the home screen lets go of it.
  std::weak_ptr<TutorialViewController> weak = tutorial;
  auto skip = tutorial->skipButton;
  // The test's own reference goes before the tap; otherwise expired() below would stay false
  // because of this variable. The button is held separately, so it can still be touched.
  tutorial.reset();
  tap(skip);
  EXPECT_FALSE(home_->tutorialViewController);
  EXPECT_TRUE(weak.expired()) << "nothing else holds the tutorial";
  // The destructor writes this line, a second sign that the object is really gone.
  EXPECT_NE(log().find("TutorialViewController deinit"), std::string::npos);

  // A second start of the screen with the flag set offers nothing.
  window_.reset();
  // The old screen is given up completely, so the next launch() builds a new one that reads the
  // flag for itself.
  home_.reset();
  launch();
  dispatch::main().advance(1.5);
  EXPECT_FALSE(home_->tutorialViewController);
}

TEST_F(HomeScreenTest, RatePromptOncePerVersionAfterANewStreamingHour) {
  auto& defaults = foundation::UserDefaults::standard();
  // A version other than the current one, so the missing streaming hour is the only thing that
  // holds the prompt back at launch.
  defaults.set(StoreReviewHelper::lastVersionKey, std::string("0.9"));
  launch();
  EXPECT_EQ(reviewRequests_, 0) << "no new streaming hour yet";

  StoreReviewHelper::shared().streamingDurationReachesNewHour = true;
  // Leaves the home screen and comes back to it without animation. The begin and end calls belong
  // in pairs, and the return is what triggers the check.
  home_->beginAppearanceTransition(false, false);
  home_->endAppearanceTransition();
  home_->beginAppearanceTransition(true, false);
  home_->endAppearanceTransition();
  EXPECT_EQ(reviewRequests_, 1);
  // The prompt stores the current version, and that is what stops it on the next return.
  EXPECT_EQ(defaults.stringForKey(StoreReviewHelper::lastVersionKey), StoreReviewHelper::currentAppVersion());

  home_->beginAppearanceTransition(false, false);
  home_->endAppearanceTransition();
  home_->beginAppearanceTransition(true, false);
  home_->endAppearanceTransition();
  EXPECT_EQ(reviewRequests_, 1) << "once per version";
}

TEST_F(HomeScreenTest, ServerRowsOpenTheLibraryOrWarnAboutAnOldPcServer) {
  std::vector<std::string> opened;
  // The scene's factory notes each time a library is made, which tells an opened library from a
  // warning without building the real screen.
  ui::Storyboard::registerScene("Main", "hearthboxViewController", [&opened] {
    opened.push_back("library");
    return ui::ViewController::make();
  });
  // The server's data and whether a tap on its row opens the library; where it does not, an alert
  // must appear.
  struct Case {
    std::optional<std::string> modelNumber;
    bool hearthbox;
    bool opens;
  };
  // The number is compared by value: "10" opens although it sorts before "2.0" as text, and "1.9"
  // warns. The check concerns only a server with hearthbox set, so "1" without it opens. A missing
  // number opens as well, while one that is no number, "new", is treated as too old.
  const Case cases[] = {{"1.9", true, false}, {"2.0", true, true},        {"10", true, true},
                        {"1", false, true},   {std::nullopt, true, true}, {"new", true, false}};
  launch();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelNumber.value_or("none"));
    // Each case gets a new id and so a new row tag, which keeps one case from tapping the row of
    // another.
    auto server = found<FakeSource>("uuid:s" + std::to_string(index++), "Server");
    server->modelNumberText = c.modelNumber;
    server->hearthbox = c.hearthbox;
    server->dlna = !c.hearthbox;
    // Assigned without a notification, so the tree has to be told to reload before the row can be
    // found.
    DataModel::shared().devices = {server};
    home_->reloadServers();
    settle();
    opened.clear();
    tapRow(server->id());
    dispatch::main().advance(0.5);
    settle();
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(home_->presentedViewController());
    EXPECT_EQ(alert != nullptr, !c.opens);
    if (c.opens) {
      EXPECT_EQ(DataModel::shared().selectedServer(), server);
      // Takes the pushed library away again. Like the dismissal of the alert below, it is not
      // animated, so the next case starts from home at once.
      home_->navigationController()->popToRoot(false);
    } else {
      // A leftover "[APP" would mean that a placeholder in the warning was not replaced by its
      // name.
      EXPECT_EQ(alert->message()->find("[APP"), std::string::npos);
      EXPECT_NE(alert->message()->find("Kelo Hearthbox"), std::string::npos);
      home_->dismiss(false);
    }
    settle();
  }

  // "play_from_pc" with no server found opens the library with nothing selected.
  DataModel::shared().devices.clear();
  home_->reloadServers();
  settle();
  opened.clear();
  tapRow("remote");
  EXPECT_EQ(opened.size(), 1u);
  // An earlier case had selected its server. That choice must not survive into a library opened
  // with no server around.
  EXPECT_FALSE(DataModel::shared().selectedServer());
}

TEST_F(HomeScreenTest, PhotosRowPushesTheGallery) {
  registerMainStoryboard();
  launch();
  tapRow("photos");
  dispatch::main().advance(1.0);
  settle();
  // On a phone the gallery goes onto the navigation stack that home itself sits in, so it is not
  // looked for among the presented screens.
  EXPECT_TRUE(std::dynamic_pointer_cast<LocalGalleryViewController>(home_->navigationController()->topViewController()))
      << log();
}

TEST_F(HomeScreenTest, TabletOpensTheLibraryInAMediaSplitView) {
  registerMainStoryboard();
  auto library = ui::ViewController::make();
  // Registered after the main storyboard to take the place of its scene. As it returns one known
  // object, the test can later ask for exactly that controller.
  ui::Storyboard::registerScene("Main", "hearthboxViewController", [library] { return library; });
  launch(kTablet);
  tapRow("remote");
  dispatch::main().advance(1.0);
  settle();
  auto split = std::dynamic_pointer_cast<MediaSplitViewController>(home_->presentedViewController());
  ASSERT_TRUE(split) << log();
  // The split view is its own delegate. The cast brings both sides to the same base type, since a
  // base's address may differ from the object's.
  EXPECT_EQ(split->delegate().get(), static_cast<ui::SplitViewControllerDelegate*>(split.get()));
  EXPECT_EQ(split->preferredDisplayMode(), ui::SplitDisplayMode::primaryOverlay);
  EXPECT_FALSE(split->presentsWithGesture());
  EXPECT_EQ(split->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_EQ(split->view()->frame(), window_->bounds()) << "the split view fills the window";
  // The first column holds the library and the last one the detail, each inside a navigation
  // controller.
  const auto columns = split->viewControllers();
  ASSERT_EQ(columns.size(), 2u) << "the library's column beside the storyboard's empty detail";
  auto primary = std::dynamic_pointer_cast<ui::NavigationController>(columns.front());
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->topViewController(), library);
  EXPECT_TRUE(library->view()->isDescendantOf(window_.get()));
  EXPECT_TRUE(library->view()->isUserInteractionEnabled()) << "the library takes touches";
  EXPECT_NEAR(primary->view()->frame().size.width, 320, 0.01);
  auto detail = std::dynamic_pointer_cast<ui::NavigationController>(columns.back());
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->topViewController()->view()->isUserInteractionEnabled()) << "only the empty detail does not";
  // The empty detail carries the button that brings the overlaid column back. Without it the list
  // could not be reached once hidden, as the gesture is switched off.
  EXPECT_EQ(detail->topViewController()->navigationItem()->leftBarButtonItem(), split->displayModeButtonItem());
  EXPECT_EQ(log().find("MediaSplitViewController is not available"), std::string::npos);
}

TEST_F(HomeScreenTest, PickedFilesMakeOneListInTheirOrder) {
  launch();
  std::vector<std::string> asked;
  // Takes the place of the system's picker. It keeps the types asked for and answers at once with
  // three files that exist on disk.
  ui::DocumentPickerViewController::setChooser([&](const ui::DocumentPickerViewController::Request& request,
                                                   std::function<void(std::vector<std::filesystem::path>)> done) {
    asked = request.contentTypes;
    EXPECT_TRUE(request.allowsMultipleSelection);
    std::vector<std::filesystem::path> files;
    // Deliberately not in alphabetical order: "b.jpg" has to stay first, which a sorted list would
    // break.
    for (const char* name : {"b.jpg", "a.mp4", "c.mp3"}) {
      testsupport::writeFile(root_ / name, "data");
      files.push_back(root_ / name);
    }
    done(files);
  });
  tapRow("files");
  dispatch::main().advance(1.0);
  settle();
  // The chooser refers to a local variable of this test, so it is removed as soon as the pick is
  // over.
  ui::DocumentPickerViewController::setChooser(nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"public.image", "public.movie", "public.audio", "public.video"}));
  EXPECT_NE(log().find("3 picked files"), std::string::npos);
  auto presented = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->modalTransitionStyle(), ui::ModalTransitionStyle::coverVertical);
  EXPECT_EQ(presented->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  auto preview = std::dynamic_pointer_cast<PreviewViewController>(presented->topViewController());
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->playlist.size(), 3u);
  EXPECT_EQ(preview->playlist[0]->item->title(), "b.jpg");
  EXPECT_EQ(preview->startIndex, 0);
  EXPECT_TRUE(preview->isBack);
  EXPECT_TRUE(preview->navigationItem()->leftBarButtonItem()) << "a back button also on tablets";
}

TEST_F(HomeScreenTest, TripleTapOnTheLogoRestartsDiscovery) {
  launch();
  explorerCalls_.clear();
  // No time passes between the three touches, so they count as one triple tap.
  for (int i = 0; i < 3; ++i) touches_->tap(centreOf(home_->logoView));
  settle();
  // The delegate is set once before the stop and once after it, and exploring has not begun yet.
  EXPECT_EQ(explorerCalls_, (std::vector<std::string>{"delegate", "stop", "delegate"}));
  // The new start comes one second after the tap: nothing more at 0.9, "explore" by 1.1.
  dispatch::main().advance(0.9);
  EXPECT_EQ(explorerCalls_.size(), 3u);
  dispatch::main().advance(0.2);
  EXPECT_EQ(explorerCalls_.back(), "explore") << "a second later discovery starts again";
}

TEST_F(HomeScreenTest, PhoneAndTabletLayouts) {
  struct Case {
    const char* name;
    Size size;
    // The y value is written as the 20 points of the status bar plus the distance below it. The
    // check takes the 20 off again and adds the real inset, so a phone expects 82 - 20 = 62 points
    // below its top guide.
    graphics::Rect logo;
    // On tablets the icons stand 2 points to the right of the logo, 282 against 280 and 182
    // against 180; on phones they keep a fixed 35.
    double topCellIconLeft;
    double itemInset;
  };
  // The logo's base size is 176 x 50 (not Chinese); its top is below the status bar's 20 points.
  const Case cases[] = {
      {"phone", kPhone, {{42, 20 + 62}, {176 * 1.2, 50 * 1.2}}, 35, 86},
      {"small phone", {320, 568}, {{42, 20 + 42}, {176, 50}}, 35, 86},
      {"tablet", kTablet, {{280, 20 + 102}, {176 * 1.8, 50 * 1.8}}, 282, 334},
      {"narrow tablet", {800, 1024}, {{180, 20 + 102}, {176 * 1.8, 50 * 1.8}}, 182, 234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launch(c.size);
    const auto logo = home_->logoView->frame();
    EXPECT_NEAR(logo.origin.y, home_->view()->safeAreaInsets().top + (c.logo.origin.y - 20), 0.01);
    EXPECT_NEAR(logo.size.width, c.logo.size.width, 0.01);
    EXPECT_NEAR(logo.size.height, c.logo.size.height, 0.01);
    // For phones the table's 42 is not used: the expected value is 40. Widths above 700 use the
    // table's own value.
    EXPECT_NEAR(logo.origin.x, c.size.width > 700 ? c.logo.origin.x : 40, 0.01)
        << "phones move the logo to 40 at the first constraint update";
    auto top = std::dynamic_pointer_cast<TopMenuCell>(home_->treeView->cellForItem(row("local")));
    ASSERT_TRUE(top);
    EXPECT_NEAR(top->cellImage->frame().origin.x, c.topCellIconLeft, 0.01);
    auto item = std::dynamic_pointer_cast<MenuItemCell>(home_->treeView->cellForItem(row("photos")));
    ASSERT_TRUE(item);
    EXPECT_NEAR(item->titleLabel->frame().origin.x, c.itemInset, 0.01);
    const auto bar = home_->bottomView->frame();
    EXPECT_NEAR(bar.size.height, 64, 0.01);
    EXPECT_NEAR(bar.origin.y + bar.size.height, c.size.height - home_->view()->safeAreaInsets().bottom, 0.01);
    // Tablets may turn every way, while phones stay upright.
    EXPECT_EQ(home_->supportedInterfaceOrientations(),
              c.size.width > 700 ? ui::InterfaceOrientationMask::all : ui::InterfaceOrientationMask::portrait);
    // Each size gets a window and a home screen of its own, so that this test checks a fresh
    // layout and not a resize.
    window_.reset();
    home_.reset();
    ui::Screen::main().resetForTesting();
  }
}

// A window launched at a tablet's size and resized by the user keeps the tablet's screens; made
// as narrow as a phone, home takes a phone's insets so that the logo and every row's text show
// whole inside it, and wide again it takes the tablet's back.
TEST_F(HomeScreenTest, ATabletWindowMadeNarrowLaysHomeOutWithinIt) {
  ui::Screen::main().setSize(kTablet);
  // Pins the idiom while the screen still has a tablet's size. It has to follow setSize() and come
  // before the window is narrowed.
  ui::Screen::main().fixIdiom();
  launch(kTablet);
  // Adds a device row, so the third kind of cell is measured along with the other two.
  addDevice(found<FakeSource>("nas", "Living-room NAS", "192.0.2.10"));
  struct Case {
    double width;
    double topCellIconLeft;
    double itemInset;
  };
  // Narrows step by step down to 320 and then widens again, so the return to a tablet's insets is
  // checked on the same screen. At 560 the phone's insets already apply, although the idiom is
  // still a tablet's.
  const Case cases[] = {{560, 35, 86}, {400, 35, 86}, {320, 35, 86}, {800, 182, 234}, {1024, 282, 334}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const Size size{c.width, kTablet.height};
    // The window and the home screen stay the same objects; only the layout may change.
    ui::resizeWindow(window_, size);
    settle();
    // The expected logo widths are 176 * 1.2 = 211.2 at 560 and 400, the plain 176 at 320, and 176
    // * 1.8 = 316.8 at 800 and 1024.
    const auto logo = home_->logoView->frame();
    EXPECT_GE(logo.origin.x, 0);
    EXPECT_LE(logo.origin.x + logo.size.width, c.width) << "the logo runs off the window";
    // A phone's logo grows by 1.2 above 330 points; a tablet's by 1.8.
    EXPECT_NEAR(logo.size.width, 176 * (c.width > 700 ? 1.8 : c.width > 330 ? 1.2 : 1), 0.01);

    for (const char* tag : {"local", "youtube", "remote"}) {
      SCOPED_TRACE(tag);
      auto top = std::dynamic_pointer_cast<TopMenuCell>(home_->treeView->cellForItem(row(tag)));
      ASSERT_TRUE(top);
      EXPECT_NEAR(top->bounds().size.width, c.width, 0.01);
      EXPECT_NEAR(top->cellImage->frame().origin.x, c.topCellIconLeft, 0.01);
      const auto title = top->titleLabel->frame();
      const auto accessory = top->accessoryImageView->frame();
      // From left to right, icon, title and arrow must follow one another without overlap, and the
      // arrow must end inside the window.
      EXPECT_GE(title.origin.x, top->cellImage->frame().origin.x + top->cellImage->frame().size.width)
          << "the title starts under the icon";
      EXPECT_LE(title.origin.x + title.size.width, accessory.origin.x) << "the arrow lies over the title";
      EXPECT_LE(accessory.origin.x + accessory.size.width, c.width);
      // At 320 points the longest titles are cut as on a phone of that width; wider, each shows whole.
      if (c.width >= 400) {
        // The intrinsic width is what the whole text needs, so a narrower frame means a shortened
        // title.
        EXPECT_GE(title.size.width, top->titleLabel->intrinsicContentSize().width) << "the title is cut";
      }
    }
    for (const char* tag : {"photos", "files", "nas"}) {
      SCOPED_TRACE(tag);
      auto model = row(tag);
      ASSERT_TRUE(model);
      auto cell = home_->treeView->cellForItem(model);
      ASSERT_TRUE(cell);
      // The two kinds of cell are different classes, so the label comes from whichever cast
      // succeeds. It stays null for any other cell, and the assertion below catches that.
      ui::LabelPtr label;
      if (auto item = std::dynamic_pointer_cast<MenuItemCell>(cell)) label = item->titleLabel;
      if (auto device = std::dynamic_pointer_cast<MenuDeviceCell>(cell)) label = device->titleLabel;
      ASSERT_TRUE(label);
      const auto frame = label->frame();
      EXPECT_NEAR(frame.origin.x, c.itemInset, 0.01);
      EXPECT_LE(frame.origin.x + frame.size.width, c.width) << "the text runs off the window";
      EXPECT_GE(frame.size.width, label->intrinsicContentSize().width) << "the text is cut";
    }
  }
}

// The screens stacked over home, top-most last: each presented screen and, inside a navigation,
// each screen pushed in it (a split view counts its column's screens).
std::vector<ui::ViewControllerPtr> screensOver(const ui::ViewController& home) {
  std::vector<ui::ViewControllerPtr> screens;
  // Follows the chain of presentations upwards from home. If the help menu's navigation has a
  // second navigation over it holding the tickets and a pushed name screen, the result is menu,
  // tickets, name.
  for (auto shown = home.presentedViewController(); shown; shown = shown->presentedViewController()) {
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(shown);
    // For a split view the first column's stack is counted. The detail is left out, as it is no
    // screen of its own to close.
    if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(shown)) {
      stack = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().front());
    }
    // A screen presented without a navigation around it, such as an alert, counts as one.
    if (!stack) {
      screens.push_back(shown);
      continue;
    }
    for (const auto& screen : stack->viewControllers()) screens.push_back(screen);
    if (screens.size() > 20) break;  // a presentation cycle would never end
  }
  return screens;
}

// At a tablet's size every screen home presents, and every screen shown over those, fills the
// window, and its close or back, tapped where the user sees it, takes away that one screen, until
// home is back: none is left without a way out.
TEST_F(HomeScreenTest, OnATabletEveryPresentedScreenClosesByATap) {
  registerMainStoryboard();
  enum class Button { left, right };
  // One way to open screens from home and the taps that must lead back.
  struct Case {
    const char* name;
    std::function<void()> open;
    std::vector<Button> taps;  // one per screen, top-most first: which of its bar's buttons closes it
  };
  // Takes a pointer to the drawer's member instead of a view, because the table is built before
  // any launch. The row is looked up only when the case opens it.
  const auto inTheDrawer = [this](std::weak_ptr<ui::View> DRMenu::*row) {
    return [this, row] {
      openDrawer();
      tap(((*home_->drMenu).*row).lock());
    };
  };
  const auto openHelpMenu = inTheDrawer(&DRMenu::infoView);
  const Case cases[] = {
      {"the library", [this] { tapRow("photos"); }, {Button::left}},
      {"a server library, none found yet", [this] { tapRow("remote"); }, {Button::left}},
      {"the video site, by its back", [this] { tapRow("youtube"); }, {Button::left}},
      {"the video site, by its own close", [this] { tapRow("youtube"); }, {Button::right}},
      {"the help menu", openHelpMenu, {Button::left}},
      {"more products", inTheDrawer(&DRMenu::exploreView), {Button::left}},
      {"the settings", inTheDrawer(&DRMenu::settingView), {Button::left}},
      // With no name saved yet, the ticket list asks for one on a screen pushed over it.
      {"the tickets", inTheDrawer(&DRMenu::feedbackView), {Button::left, Button::left}},
      {"the help menu's tickets",
       [this, openHelpMenu] {
         openHelpMenu();
         // The menu has to be fully presented before its cell can be touched.
         dispatch::main().advance(1.0);
         settle();
         auto menu = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
         ASSERT_TRUE(menu);
         auto help = std::dynamic_pointer_cast<FeedBackTableViewController>(menu->topViewController());
         ASSERT_TRUE(help);
         tap(help->tableView->cellForRow({0, 1}));  // "Feedback", then "No" in the question
         auto question = std::dynamic_pointer_cast<ui::AlertController>(help->presentedViewController());
         ASSERT_TRUE(question);
         // An assertion that fails in here leaves only this function. The case still stops,
         // because the number of screens is then wrong in the loop below.
         ASSERT_EQ(question->actions().size(), 2u);
         tap(question->buttonFor(question->actions().back()));
       },
       {Button::left, Button::left, Button::left}},
      {"picked files", [this] { tapRow("files"); }, {Button::left}},
      {"the settings over the playback screen",
       [this] {
         tapRow("files");
         dispatch::main().advance(1.0);
         settle();
         auto playback = std::dynamic_pointer_cast<ui::NavigationController>(home_->presentedViewController());
         ASSERT_TRUE(playback);
         auto preview = std::dynamic_pointer_cast<PreviewViewController>(playback->topViewController());
         ASSERT_TRUE(preview);
         const auto& toolbar = playback->toolbar();
         const auto& items = toolbar->items();
         // A bar button item is no view and cannot be touched itself. The toolbar keeps its item
         // views in the order of its items, so the position found here picks the view to tap.
         const auto gear = std::find(items.begin(), items.end(), preview->settingsButton);
         ASSERT_NE(gear, items.end());
         tap(toolbar->itemViews().at(static_cast<size_t>(gear - items.begin())));
       },
       {Button::left, Button::left}},
  };
  testsupport::writeFile(root_ / "a.jpg", "data");
  // Answers each pick with the same single file, for both cases that open the playback screen.
  ui::DocumentPickerViewController::setChooser(
      [this](const auto&, std::function<void(std::vector<std::filesystem::path>)> done) { done({root_ / "a.jpg"}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new window, so no screen of the one before can be mistaken for its
    // own.
    launch(kTablet);
    c.open();
    dispatch::main().advance(1.0);
    settle();
    auto screens = screensOver(*home_);
    // There must be one tap for each open screen, or the loop below would run out of screens or
    // leave some standing.
    ASSERT_EQ(screens.size(), c.taps.size()) << log();
    for (const Button button : c.taps) {
      // A copy of the pointer, so the screen being closed stays alive until this round is over.
      const auto top = screens.back();
      SCOPED_TRACE(typeid(*top).name());
      // Walks to the last presentation. What has to fill the window is this outer container, not
      // the screen inside its navigation.
      auto shown = home_->presentedViewController();
      while (shown->presentedViewController()) shown = shown->presentedViewController();
      EXPECT_EQ(shown->view()->frame(), window_->bounds()) << "it fills the window";
      // The bar belongs to the navigation that holds the screen; in a split view that is the
      // column's.
      auto bar = top->navigationController();
      ASSERT_TRUE(bar);
      ASSERT_FALSE(bar->isNavigationBarHidden());
      // The close or back on its bar: a left button (in a split view the column's menu), else the
      // back arrow of a pushed screen; or the right one where the screen has its own close there.
      const auto& navigationBar = *bar->navigationBar();
      // Stays null when the bar offers nothing to tap. The back arrow is considered only if there
      // is no left button.
      ui::ViewPtr way;
      if (button == Button::right) {
        if (!navigationBar.rightItemViews().empty()) way = navigationBar.rightItemViews().back();
      } else if (!navigationBar.leftItemViews().empty()) {
        way = navigationBar.leftItemViews().front();
      } else if (!navigationBar.backButton()->isHidden()) {
        way = navigationBar.backButton();
      }
      ASSERT_TRUE(way) << "no way back";
      ASSERT_FALSE(way->isHidden());
      tap(way);
      dispatch::main().advance(1.0);
      settle();
      screens.pop_back();
      // The remaining screens must be the same objects in the same order. With three open, a tap
      // that closed two or closed a lower one would fail here.
      EXPECT_EQ(screensOver(*home_), screens) << "the tap takes away the top-most screen only";
    }
    EXPECT_FALSE(home_->presentedViewController());
    EXPECT_TRUE(home_->view()->isDescendantOf(window_.get()));
    // The window is emptied before it is dropped, as in TearDown(), because the list of windows
    // would otherwise keep the home screen alive into the next case.
    ui::setRootViewController(window_, nullptr);
    settle();
    window_.reset();
    home_.reset();
  }
  // The chooser captures the fixture and must not stay behind for another test.
  ui::DocumentPickerViewController::setChooser(nullptr);
}

}  // namespace
