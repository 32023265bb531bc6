/*
 * Runs the help and feedback list: a table of fixed sections whose taps share, open links, present
 * storyboard scenes or lead into the feedback dialogue. That dialogue starts with a yes/no alert;
 * "Yes" opens a popover menu and "No" goes straight to feedback. The menu reports its opening and
 * closing back to this screen, which shows or hides a veil over the list. Callbacks handed to
 * alerts, buttons and the menu hold the screen weakly, so they do nothing once it is gone. The
 * screen must be owned by a shared pointer, because self() depends on it.
 */
#include "app/help/FeedBackTableViewController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/Views/AccentColor.h"
#include "app/Views/ViewHelpers.h"
#include "app/help/TutorialViewController.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/Views/HomeSceneManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableViewCell.h"

namespace {

// Indexed by section, like the titles below; both must stay in step with the Section enum and with
// the switch in didSelectRow.
constexpr int kRowsPerSection[] = {2, 1, 2, 1};
// Localization keys, by section and row. The empty strings only pad sections that have one row, so
// cellForRow is not asked for them.
constexpr const char* kRowTitles[][2] = {
    {"Share_with_friends", "Feedback"}, {"home_scene", ""}, {"Tutorial", "FAQs"}, {"About", ""}};
// Must equal the number of items built in showFeedbackMenu, since the menu's height is computed
// from it and not from the list itself.
constexpr int kMenuItems = 3;
// Room the menu leaves above its centre for the bar the view sits under.
constexpr double kMenuBarAllowance = 64;
constexpr double kMenuPadding = 40;
constexpr double kMenuMaximumWidth = 250;

graphics::Color named(const char* name, graphics::Color fallback) {
  return graphics::namedColor(name).value_or(fallback);
}

}  // namespace

FeedBackTableViewController::FeedBackTableViewController() = default;

FeedBackTableViewController::~FeedBackTableViewController() {
  if (subFeedbackMenu) subFeedbackMenu->close();
}

graphics::Rect FeedBackTableViewController::feedbackMenuRect(graphics::Size size, double itemHeight, int items) {
  // Two thirds of the view plus 30, capped at 250, a limit reached from a view width of 330. For a
  // 390 by 844 view and three items of height 40, the width is min(290, 250) = 250 and the height
  // 120 + 40 = 160, so the origin is (70, 310). The menu's centre then lies at 390, which is 32
  // above the view's middle: half the bar allowance.
  const double width = std::min(2 * size.width / 3 + 30, kMenuMaximumWidth);
  const double height = itemHeight * items + kMenuPadding;
  return {{(size.width - width) / 2, (size.height - height - kMenuBarAllowance) / 2}, {width, height}};
}

std::string FeedBackTableViewController::faqLink() {
  const auto languages = foundation::Locale::preferredLanguages();
  // A view into the first entry of `languages`, so that list has to stay alive until the
  // comparison below. "de-AT" is cut to "de" and gives German; "fr-FR" or an empty list gives
  // English.
  const std::string_view language =
      languages.empty() ? std::string_view() : std::string_view(languages.front()).substr(0, 2);
  return std::string("kelotipsly://faq?app=beamora&lang=") +
         (foundation::equalsIgnoringCase(language, "de") ? "de" : "en");
}

// --- View life cycle ---

void FeedBackTableViewController::loadView() {
  // The table goes into a plain root view instead of being the root, so the veil can lie over it
  // as a sibling and does not scroll with the rows.
  auto root = ui::View::make();
  root->setBackgroundColor(named("Background", {1, 1, 1, 1}));
  tableView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  root->addSubview(tableView);
  setView(root);
}

void FeedBackTableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  tableView->setFrame(view()->bounds());
  // Added after the table, so it lies above it, and kept hidden until the menu opens. An existing
  // veil is kept, not doubled.
  if (!inactiveView) {
    inactiveView = ui::View::make(view()->bounds());
    inactiveView->setHidden(true);
    inactiveView->setBackgroundColor(kVeilColor);
    view()->addSubview(inactiveView);
  }
  tableView->setTableFooterView(ui::View::make());
  tableView->setTableHeaderView(ui::View::make());
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  tableView->registerCell(kCell, [] {
    auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle);
    cell->textLabel()->setFont(graphics::Font::system(kFontSize));
    return cell;
  });
  // The scene row has its own cell kind because it needs a second label for the current scene; the
  // plain cells have a title only.
  tableView->registerCell(kSceneCell, [] {
    auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::value1);
    cell->textLabel()->setFont(graphics::Font::system(kFontSize));
    cell->detailTextLabel()->setFont(graphics::Font::system(kFontSize));
    return cell;
  });
  setTitle(localizedString("Info"));
  // A left button that is already set is kept. The action holds the screen weakly because the
  // screen's own navigation item holds the button; a strong pointer would form a cycle and keep
  // both alive.
  if (!navigationItem()->leftBarButtonItem()) {
    std::weak_ptr<FeedBackTableViewController> weak = self();
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
}

void FeedBackTableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Reloaded at each appearance, so the scene row shows the present state after the user returns
  // from the scene chooser.
  tableView->reloadData();
}

void FeedBackTableViewController::willRotate(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willRotate(orientation, duration);
  closeMenu();
}

// A desktop window changes its size without turning: the menu, placed for the old size, goes too.
void FeedBackTableViewController::viewWillTransition(graphics::Size size) {
  ui::ViewController::viewWillTransition(size);
  closeMenu();
}

void FeedBackTableViewController::closeMenu() {
  if (subFeedbackMenu && subFeedbackMenu->isOpen()) subFeedbackMenu->close();
}

// --- Table ---

int FeedBackTableViewController::numberOfSections(ui::TableView&) {
  return 4;
}

int FeedBackTableViewController::numberOfRows(ui::TableView&, int section) {
  // The range check keeps a section outside the table from reading past the array; such a section
  // has no rows.
  return section >= 0 && section < 4 ? kRowsPerSection[section] : 0;
}

ui::TableViewCellPtr FeedBackTableViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  if (indexPath.section == scene) {
    auto cell = table.dequeueReusableCell(kSceneCell, indexPath);
    const auto& scenes = HomeSceneManager::shared();
    cell->textLabel()->setText(localizedString("home_scene"));
    // The scene's name is shown as stored, without translation; only the word for the switched-off
    // state is localized.
    cell->detailTextLabel()->setText(scenes.on ? scenes.selectedScene : localizedString("Off"));
    return cell;
  }
  auto cell = table.dequeueReusableCell(kCell, indexPath);
  cell->textLabel()->setText(localizedString(kRowTitles[indexPath.section][indexPath.row]));
  cell->textLabel()->setTextColor(named("Label", {0, 0, 0, 1}));
  return cell;
}

void FeedBackTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // Deselected before acting, so the row is not still highlighted when the user comes back from
  // what it opened.
  table.deselectRow(indexPath, true);
  switch (indexPath.section) {
    case share:
      if (indexPath.row == 0) {
        shareApp();
      } else {
        askForFeedback();
      }
      break;
    case scene:
      presentScene("actionSetsTableViewController");
      break;
    case tutorial:
      if (indexPath.row == 0) {
        showTutorial();
      } else {
        openHelpAppFaq();
      }
      break;
    case about:
      presentScene("aboutViewController");
      break;
    default:
      break;
  }
}

// --- Actions ---

void FeedBackTableViewController::onDone() {
  dismiss(true);
}

void FeedBackTableViewController::shareApp() {
  const auto link = foundation::ServiceConfiguration::shared().value("share.appLinkURL", kDefaultShareLink);
  // The link may come from the configuration, so it is parsed first; one that does not parse is
  // logged and no sheet appears.
  if (!foundation::Url::parse(link)) {
    advancedLogger.error("share link is not a URL: {}", link);
    return;
  }
  auto sheet = ui::ActivityViewController::make({
      ui::ActivityItem::text(localizedString("Hi") + "\r\n"),
      ui::ActivityItem::text(localizedString("With_this_free_app_you_can_stream_photos")),
      ui::ActivityItem::url(link),
      ui::ActivityItem::text("\r\n" + localizedString("Enjoy")),
  });
  sheet->setSubject(localizedString("Stream_from_your_phone_to_TV_for_free"));
  // Taken only on a tablet; a phone shows the sheet at the bottom. The sheet presents itself over
  // the whole window, as a share sheet does.
  const auto size = view()->bounds().size;
  sheet->popoverAnchor().sourceView = view();
  // An empty rectangle, so the popover points at a single spot: half across and a quarter down,
  // (400, 300) in an 800 by 1200 view.
  sheet->popoverAnchor().sourceRect = {{size.width / 2, size.height / 4}, {0, 0}};
  present(sheet, true);
}

void FeedBackTableViewController::askForFeedback() {
  // Both answers come later, when the alert is tapped, so they check that the screen still exists
  // before using it.
  std::weak_ptr<FeedBackTableViewController> weak = self();
  auto alert = ui::AlertController::make(std::nullopt, localizedString("Do_you_like_this_app"));
  alert->addAction(ui::AlertAction::make(localizedString("Yes"), ui::AlertActionStyle::defaultStyle,
                                         [weak](const ui::AlertActionPtr&) {
                                           if (auto screen = weak.lock()) screen->showFeedbackMenu();
                                         }));
  alert->addAction(ui::AlertAction::make(localizedString("No"), ui::AlertActionStyle::defaultStyle,
                                         [weak](const ui::AlertActionPtr&) {
                                           if (auto screen = weak.lock()) showFeedback(*screen);
                                         }));
  present(alert, true);
}

void FeedBackTableViewController::showTutorial() {
  auto tutorial = std::make_shared<TutorialViewController>();
  // The tutorial runs as a child laid over this screen, not as a presented one. The order matters:
  // parent first, then its view, and didMove last to complete the move.
  addChild(tutorial);
  view()->addSubview(tutorial->view());
  tutorial->didMove(this);
}

void FeedBackTableViewController::showFeedbackMenu() {
  if (subFeedbackMenu && subFeedbackMenu->isOpen()) {
    subFeedbackMenu->close();
    return;
  }
  std::weak_ptr<FeedBackTableViewController> weak = self();
  // The heading is an item like the others but has an empty action and its own bold font. The
  // other two take the accent colour and use the menu's font.
  std::vector<ui::PopoverMenuItem> items{
      {heading,
       localizedString("I_like_this_app"),
       graphics::Font::named("HelveticaNeue-Bold", kFontSize),
       std::nullopt,
       {}},
      {review, localizedString("Write_a_review"), std::nullopt, kAccentColor,
       [weak] {
         if (auto screen = weak.lock()) screen->writeReview();
       }},
      {feedback, localizedString("Feedback"), std::nullopt, kAccentColor,
       [weak] {
         if (auto screen = weak.lock()) showFeedback(*screen);
       }},
  };
  // The previous menu is cut off before it is replaced, so a late close call from it cannot hide
  // the veil that belongs to the new one.
  if (subFeedbackMenu) subFeedbackMenu->delegate.reset();
  subFeedbackMenu = ui::PopoverMenu::make(std::move(items));
  auto& menu = *subFeedbackMenu;
  const auto background = named("Background", {1, 1, 1, 1});
  const auto separator = named("Separator", {0.78, 0.78, 0.8, 1});
  menu.delegate = std::static_pointer_cast<ui::PopoverMenuDelegate>(self());
  menu.shadowOffset = {0, 0};
  menu.separatorColor = separator;
  menu.backgroundColor = background;
  // The highlighted colours equal the normal ones, here and below, so a pressed row looks the same
  // as a resting one.
  menu.highlightedBackgroundColor = background;
  menu.textShadowOffset = {0, 0};
  menu.highlightedTextShadowOffset = {0, 0};
  menu.highlightedTextShadowColor = background;
  menu.highlightedSeparatorColor = separator;
  menu.font = graphics::Font::named("HelveticaNeue-Light", kFontSize);
  menu.textColor = named("Label", {0, 0, 0, 1});
  menu.highlightedTextColor = menu.textColor;
  menu.borderWidth = 0;
  menu.parentView = view();
  // Opened last, once the delegate and the look are set; without the delegate in place the veil
  // would not be raised. The rectangle is computed once from the current view size, which is why
  // rotation and resizing close the menu.
  menu.showFromRect(feedbackMenuRect(view()->frame().size, menu.itemHeight(), kMenuItems), view());
}

void FeedBackTableViewController::writeReview() {
  const auto page = foundation::ServiceConfiguration::shared().value("store.appPageURL", kDefaultStorePage);
  openLink(view(), page, {"http", "https"});
}

void FeedBackTableViewController::openHelpAppFaq() {
  auto& opener = foundation::UrlOpener::shared();
  if (opener.canOpen(kHelpAppScheme)) {
    // The only scheme allowed here is the one faqLink writes at the front of its address, so the
    // two have to change together with kHelpAppScheme.
    openLink(view(), faqLink(), {"kelotipsly"});
    return;
  }
  presentScene("tipslyViewController");
}

void FeedBackTableViewController::presentScene(const std::string& identifier) {
  auto storyboard = ui::Storyboard::named("Main");
  // A missing storyboard and an unknown identifier both end as a null screen, so one check covers
  // the two cases.
  auto screen = storyboard ? storyboard->instantiateViewController(identifier) : nullptr;
  if (!screen) {
    advancedLogger.info("{} not available", identifier);
    return;
  }
  presentInAccentNavigation(*this, screen);
}

// --- Menu ---

void FeedBackTableViewController::willOpenMenu(ui::PopoverMenu&) {
  // The frame is taken anew at each opening, since the view may have changed size while the veil
  // was hidden. Bringing it to the front puts it above subviews added after viewDidLoad.
  inactiveView->setFrame(view()->bounds());
  inactiveView->setHidden(false);
  view()->bringSubviewToFront(inactiveView.get());
}

void FeedBackTableViewController::willCloseMenu(ui::PopoverMenu&) {
  // Hidden, not removed, so the same view serves the next opening.
  inactiveView->setHidden(true);
}
