#include "app/help/FeedBackTableViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/AccentColor.h"
#include "app/browse/MainStoryboard.h"
#include "app/help/AboutViewController.h"
#include "app/help/TipslyViewController.h"
#include "app/help/TutorialViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/settings/ActionSetsTableViewController.h"
#include "app/Views/HomeSceneManager.h"
#include "components/support/FDTicketListViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/MailComposer.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableViewCell.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::UrlOpener;
using ui::IndexPath;

// Paths give the section first and then the row: the FAQ is the second row of the third section.
const IndexPath kShareRow{0, 0};
const IndexPath kFeedbackRow{0, 1};
const IndexPath kSceneRow{1, 0};
const IndexPath kTutorialRow{2, 0};
const IndexPath kFaqRow{2, 1};
const IndexPath kAboutRow{3, 0};

// Stands for a screen of the storyboard "Main" that this screen opens.
class SceneStandIn : public ui::ViewController {
 public:
  // Inside the parentheses the name means the parameter, so the argument is moved into the member
  // of the same name.
  explicit SceneStandIn(std::string identifier) : identifier(std::move(identifier)) {}
  std::string identifier;
};

// The screen as the home screen shows it: the root of a navigation controller in a phone window,
// touched through the event dispatcher on the virtual clock. The desktop is recorded (no browser,
// no mail program, no help app); the storyboard holds stand-ins for the screens it opens.
class FeedBackScreenTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    // With a fixed advance, text sizes do not depend on the fonts installed on the machine.
    graphics::TextMeasurer::useFixedAdvance();
    HomeSceneManager::shared().resetForTesting();
    ui::Pasteboard::setGeneral(nullptr);
    // The list holds the address schemes that an installed app would answer; empty, it makes the
    // FAQ row fall back to a screen of this app.
    UrlOpener::shared().startRecordingForTesting({});
    foundation::MailComposer::shared().startRecordingForTesting();
    for (const char* identifier : {"actionSetsTableViewController", "aboutViewController", "tipslyViewController"}) {
      // The lambda outlives the loop. It copies a pointer to a string literal, which stays valid
      // for the whole run.
      ui::Storyboard::registerScene("Main", identifier,
                                    [identifier] { return std::make_shared<SceneStandIn>(identifier); });
    }
  }
  void TearDown() override {
    // The screen and its window go before the recorders and shared objects they use are reset.
    screen_.reset();
    host_.close();
    ui::Storyboard::removeAllForTesting();
    foundation::MailComposer::shared().stopRecordingForTesting();
    UrlOpener::shared().stopRecordingForTesting();
    HomeSceneManager::shared().resetForTesting();
    foundation::Locale::reset();
    ui::Screen::main().resetForTesting();
    // The tablet tests change the idiom, and later tests expect a phone.
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    advancedLogger.shutdown();
    AppTest::TearDown();
    // Undoes useFixedAdvance(): null brings the default measurer back.
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // The screen object and the window get the same size, and the main screen gets it before the
  // controller is made.
  void show(graphics::Size size = {375, 667}) {
    ui::Screen::main().setSize(size);
    screen_ = FeedBackTableViewController::make();
    host_.show(screen_, size);
  }
  // Runs what is due on the main queue within the given time, then lets the host settle so that
  // layout matches the new state.
  void advance(double seconds = 0.5) {
    dispatch::main().advance(seconds);
    host_.settle();
  }
  // Settles first, so the cell reflects changes made just before the call. The result can be null,
  // which callers assert on before they use it.
  ui::TableViewCellPtr cell(const IndexPath& row) {
    host_.settle();
    return screen_->tableView->cellForRow(row);
  }
  // Half a second passes after the touch, so whatever the row presents is in place when the call
  // returns.
  void tapRow(const IndexPath& row) {
    auto shown = cell(row);
    ASSERT_TRUE(shown) << row.section << "/" << row.row;
    host_.tap(shown);
    advance();
  }
  // What the screen's navigation controller presents.
  ui::ViewControllerPtr presented() { return host_.navigation->presentedViewController(); }
  std::shared_ptr<SceneStandIn> presentedScene() { return host_.presented<SceneStandIn>(); }
  // Finds the button by its title and leaves at the first match, so the failure at the end is
  // reached only when no action has that title.
  void tapAlertButton(const std::string& title) {
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(presented());
    ASSERT_TRUE(alert);
    for (const auto& action : alert->actions()) {
      if (action->title() == title) {
        host_.tap(alert->buttonFor(action));
        advance();
        return;
      }
    }
    FAIL() << "no button " << title;
  }
  // The support tickets, at the root of a presented navigation (they may push the user's details).
  bool ticketsPresented() {
    // The emptiness check has to come before front(), which is undefined on an empty list.
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(presented());
    return navigation && !navigation->viewControllers().empty() &&
           std::dynamic_pointer_cast<FDTicketListViewController>(navigation->viewControllers().front());
  }
  void dismissPresented() {
    host_.navigation->dismiss(false);
    advance();
  }
  // Opens the menu as a user does: the feedback row, then "Yes".
  void openMenu() {
    tapRow(kFeedbackRow);
    tapAlertButton("Yes");
    ASSERT_TRUE(screen_->subFeedbackMenu && screen_->subFeedbackMenu->isOpen());
  }

  testsupport::ScreenHost host_;
  std::shared_ptr<FeedBackTableViewController> screen_;
};

TEST_F(FeedBackScreenTest, RowsShowTheirTextsAndTheSceneOnlyWhileTheSwitchIsOn) {
  auto& scenes = HomeSceneManager::shared();
  // A scene is chosen while the switch is off, the one combination in which the row could wrongly
  // show the scene's name.
  scenes.selectedScene = "Evening";
  scenes.on = false;
  show();
  EXPECT_EQ(screen_->title(), "Help and info");
  EXPECT_TRUE(host_.barButton(false)) << "a back button closes the screen";
  struct Row {
    IndexPath path;
    std::string text;
  };
  const Row rows[] = {{kShareRow, "Share with friends"}, {kFeedbackRow, "Feedback"}, {kSceneRow, "Home scene"},
                      {kTutorialRow, "Tutorial"},        {kFaqRow, "FAQs"},          {kAboutRow, "About"}};
  EXPECT_EQ(screen_->tableView->numberOfSections(), 4);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto shown = cell(row.path);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->textLabel()->text(), row.text);
    EXPECT_EQ(shown->textLabel()->font().size(), 16);
  }
  ASSERT_TRUE(cell(kSceneRow)->detailTextLabel());
  EXPECT_EQ(cell(kSceneRow)->detailTextLabel()->text(), "Off") << "a chosen scene shows only with the switch on";

  // The chooser turns the switch on; the list shows the scene when it is back.
  tapRow(kSceneRow);
  ASSERT_TRUE(presentedScene());
  // The flag changes while the chooser covers the list, and the test asks for no reload: the list
  // has to refresh itself when it comes back.
  scenes.on = true;
  dismissPresented();
  EXPECT_EQ(cell(kSceneRow)->detailTextLabel()->text(), "Evening");
}

TEST_F(FeedBackScreenTest, RowsOpenTheirScreens) {
  struct Case {
    IndexPath row;
    const char* scene;  // a storyboard scene presented in the teal navigation; null: see below
  };
  const Case cases[] = {
      {kSceneRow, "actionSetsTableViewController"},
      {kFaqRow, "tipslyViewController"},  // the desktop cannot open the help app
      {kAboutRow, "aboutViewController"},
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    // The cases run on one screen, so each presented scene is dismissed before the next row is
    // tapped.
    tapRow(c.row);
    auto scene = presentedScene();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->identifier, c.scene);
    auto navigation = scene->navigationController();
    EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
    EXPECT_EQ(navigation->navigationBar()->barTintColor(), kAccentColor);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
    EXPECT_FALSE(screen_->tableView->indexPathForSelectedRow()) << "the row is deselected";
    dismissPresented();
  }
  // The FAQ case ended in a scene, and no attempt to open an outside address was recorded along
  // the way.
  EXPECT_TRUE(UrlOpener::shared().recordedUrlsForTesting().empty());

  // The tutorial differs from the other rows: it becomes a child controller whose view lies inside
  // this screen, so nothing is presented.
  tapRow(kTutorialRow);
  ASSERT_EQ(screen_->children().size(), 1u);
  auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(screen_->children().front());
  ASSERT_TRUE(tutorial);
  EXPECT_TRUE(tutorial->view()->isDescendantOf(screen_->view().get()));
  EXPECT_EQ(tutorial->delegate.lock(), nullptr);
  EXPECT_EQ(presented(), nullptr);
}

TEST_F(FeedBackScreenTest, TheAppsStoryboardMakesTheRealScreens) {
  registerMainStoryboard();
  show();
  tapRow(kSceneRow);
  EXPECT_TRUE(host_.presented<ActionSetsTableViewController>());
  dismissPresented();
  tapRow(kFaqRow);
  EXPECT_TRUE(host_.presented<TipslyViewController>());
  dismissPresented();
  tapRow(kAboutRow);
  EXPECT_TRUE(host_.presented<AboutViewController>());
  dismissPresented();
}

TEST_F(FeedBackScreenTest, WithTheHelpAppTheFaqOpensInItsLanguage) {
  // Recording starts anew with the help app's scheme, so its address now counts as one that can be
  // opened.
  UrlOpener::shared().startRecordingForTesting({"kelotipsly"});
  show();
  // The region and the letter case are ignored, so "DE-at" gives de; "fr" ends up as en. The
  // screen stays the same for both, so the language must be read at the tap.
  for (const char* language : {"DE-at", "fr"}) {
    foundation::Locale::setOverride({language}, std::nullopt);
    tapRow(kFaqRow);
  }
  EXPECT_EQ(UrlOpener::shared().recordedUrlsForTesting(),
            (std::vector<std::string>{"kelotipsly://faq?app=beamora&lang=de", "kelotipsly://faq?app=beamora&lang=en"}));
  EXPECT_EQ(presented(), nullptr);
}

TEST_F(FeedBackScreenTest, ShareSheetCopiesTheInvitationToThePasteboard) {
  show();
  tapRow(kShareRow);
  auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(presented());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->subject(), "Stream from your phone to your TV for free");
  EXPECT_FALSE(sheet->isShownAsPopover()) << "a phone shows the sheet at the bottom";
  // Copying also closes the sheet, so no dismissal is needed before the pasteboard is read.
  host_.tap(sheet->buttonFor(sheet->copyAction()));
  advance();
  EXPECT_EQ(presented(), nullptr);
  EXPECT_EQ(ui::Pasteboard::general().string(),
            "Hi,\r\nWith this free app you can stream photos, videos and music from your phone to your TV: "
            "https://www.kelo.example/beamora\r\nEnjoy!");
}

TEST_F(FeedBackScreenTest, FeedbackAsksFirstAndNoOpensTheTickets) {
  show();
  tapRow(kFeedbackRow);
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(presented());
  ASSERT_TRUE(alert);
  EXPECT_FALSE(alert->title());
  EXPECT_EQ(alert->message(), "Do you like this app?");
  // Asserted before the actions are indexed. The order matters too, as "Yes" has to come first.
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0]->title(), "Yes");
  EXPECT_EQ(alert->actions()[1]->title(), "No");
  tapAlertButton("No");
  EXPECT_TRUE(ticketsPresented());
}

TEST_F(FeedBackScreenTest, YesOpensTheMenuUnderAVeilAndASecondYesClosesIt) {
  show();
  openMenu();
  // Keeps the first menu alive to the end of the test, so a menu made later cannot have the same
  // address and the comparisons below mean something.
  auto menu = screen_->subFeedbackMenu;
  EXPECT_FALSE(screen_->inactiveView->isHidden());
  // The veil covers the whole screen view, not just the part around the menu.
  EXPECT_EQ(screen_->inactiveView->frame(), screen_->view()->bounds());
  EXPECT_EQ(screen_->inactiveView->backgroundColor(), FeedBackTableViewController::kVeilColor);
  ASSERT_TRUE(menu->menuView());
  EXPECT_TRUE(menu->menuView()->isDescendantOf(screen_->view().get()));
  std::vector<std::string> titles;
  // The tags count the rows from the top, and the first subview of each row is its label.
  for (int tag : {0, 1, 2}) {
    auto row = menu->viewForItem(tag);
    ASSERT_TRUE(row);
    titles.push_back(std::dynamic_pointer_cast<ui::Label>(row->subviews().front())->text());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"I like this app", "Write a review", "Feedback"}));

  // The same call toggles: with the menu open it closes it and hides the veil, and with it closed
  // it opens a fresh one.
  screen_->showFeedbackMenu();
  advance();
  EXPECT_FALSE(menu->isOpen());
  EXPECT_TRUE(screen_->inactiveView->isHidden());
  // Closing drops the menu's view, while the menu object itself remains with the screen.
  EXPECT_EQ(menu->menuView(), nullptr);
  EXPECT_EQ(screen_->subFeedbackMenu, menu) << "closing keeps the menu";

  screen_->showFeedbackMenu();
  advance();
  EXPECT_NE(screen_->subFeedbackMenu, menu) << "each opening makes a new menu";
  EXPECT_TRUE(screen_->subFeedbackMenu->isOpen());
}

TEST_F(FeedBackScreenTest, TheMenuIsCentredAndAtMost250Wide) {
  struct Case {
    double width;
    double menuWidth;
  };
  // The wide phone meets the limit: 375 leaves 62.5 on each side of a 250-point menu. On the
  // narrow one the menu shrinks to 230, which leaves 35 on each side.
  for (const auto& c : {Case{375, 250}, Case{300, 230}}) {
    SCOPED_TRACE(c.width);
    show({c.width, 667});
    openMenu();
    const auto view = screen_->view()->bounds().size;
    const double h = screen_->subFeedbackMenu->itemHeight();
    // Three rows and 40 points besides.
    const double height = h * 3 + 40;
    // The menu's bounds are converted to the screen view's coordinates, so the check holds
    // whatever views lie in between.
    const auto frame = screen_->subFeedbackMenu->menuView()->convertRect(screen_->subFeedbackMenu->menuView()->bounds(),
                                                                         screen_->view().get());
    // Centred across, but the 64 taken off before halving puts the menu 32 points above the
    // vertical centre.
    EXPECT_EQ(frame,
              (graphics::Rect{{(c.width - c.menuWidth) / 2, (view.height - height - 64) / 2}, {c.menuWidth, height}}));
    // The next width needs a new screen and window, so this one is taken down inside the loop.
    screen_.reset();
    host_.close();
  }
}

TEST_F(FeedBackScreenTest, MenuRowsReviewInTheBrowserOrOpenTheTickets) {
  UrlOpener::shared().startRecordingForTesting({});
  show();
  openMenu();
  // Rows are found by the screen's own item values, which serve as the tags of the menu rows.
  host_.tap(screen_->subFeedbackMenu->viewForItem(FeedBackTableViewController::review));
  advance();
  EXPECT_FALSE(screen_->subFeedbackMenu->isOpen());
  EXPECT_TRUE(screen_->inactiveView->isHidden());
  EXPECT_EQ(UrlOpener::shared().recordedUrlsForTesting(),
            (std::vector<std::string>{FeedBackTableViewController::kDefaultStorePage}));

  // Choosing a row closed the menu, so the second choice has to open it again on the same screen.
  openMenu();
  host_.tap(screen_->subFeedbackMenu->viewForItem(FeedBackTableViewController::feedback));
  advance();
  EXPECT_TRUE(ticketsPresented());
}

TEST_F(FeedBackScreenTest, TurningTheWindowClosesTheMenu) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  show({768, 1024});
  openMenu();
  // Asserted on its own, so that a refused rotation is not mistaken for a menu that failed to
  // close.
  ASSERT_TRUE(ui::rotateWindow(host_.window, ui::InterfaceOrientation::landscapeLeft));
  advance();
  EXPECT_FALSE(screen_->subFeedbackMenu->isOpen());
  EXPECT_TRUE(screen_->inactiveView->isHidden());
}

TEST_F(FeedBackScreenTest, OnATabletTheShareSheetPointsIntoTheList) {
  // The idiom is set before the screen is shown, and it is what turns the bottom sheet into a
  // popover.
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  show({768, 1024});
  tapRow(kShareRow);
  auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(presented());
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isShownAsPopover());
  const auto size = screen_->view()->bounds().size;
  // The anchor is an empty rectangle, in effect a point: halfway across and a quarter of the way
  // down, so x is 384 on a view 768 wide.
  EXPECT_EQ(sheet->popoverAnchor().sourceRect, (graphics::Rect{{size.width / 2, size.height / 4}, {0, 0}}));
  EXPECT_EQ(sheet->popoverAnchor().sourceView.lock(), screen_->view());
}

}  // namespace
