/*
 * Runs the home screen: a tree of media sources under the logo, a bar at the bottom that counts
 * the devices found, and an account drawer laid over both. The tree is drawn from menu nodes whose
 * tags decide a row's cell, its height and, through handleSelection, the screen it opens; the
 * nodes under the third branch are rebuilt from DataModel by reloadServers. The menu must be built
 * before the tree first loads. Device notifications are heard between appearing and disappearing,
 * sign-in ones until destruction. Handlers and timers hold the screen weakly, so a late one finds
 * nothing to do.
 */
#include "app/browse/HomeViewController.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/MenuDeviceCell.h"
#include "app/Views/MenuItemCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/TopMenuCell.h"
#include "app/devices/ConnectionViewController.h"
#include "app/help/TutorialViewController.h"
#include "app/localmedia/LocalDemoServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/KZCommonTool.h"
#include "app/model/LocalFileItem.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/services/StoreReviewHelper.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/UPnPControlPoint.h"
#include "app/youtube/YouTubeViewController.h"
#include "components/KeloAccount/KeloClient.h"
#include "components/products/MoreProductsViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/Analytics.h"
#include "platform/services/ReviewPrompt.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/Storyboard.h"
#include "platform/webimage/ImageCache.h"

namespace {

using foundation::NotificationCenter;
using ui::LayoutAttribute;

// Set to true the first time home loads with the key unset or false, so later launches that find
// it skip the tutorial.
constexpr const char* kNoShowTutorialKey = "NoShowTutorial";
// The kinds of file the document picker is asked to offer when the "files" row is tapped.
constexpr const char* kPickedTypes[] = {"public.image", "public.movie", "public.audio", "public.video"};
// The colour of the video site's toolbar and of the help menu's bar: the app's accent.
constexpr graphics::Color kWhite{1, 1, 1, 1};
// Shared by opening and closing, so that the drawer takes equally long both ways.
constexpr double kDrawerAnimationSeconds = 0.25;

// Screens that arrive with later pieces of work: the rows that open them say so in the log and
// do nothing else until then.
void screenNotAvailable(const char* className) {
  advancedLogger.info("{} is not available in this build", className);
}

// The gate for analytics on this screen: both the start event in viewDidLoad and the product
// events in onExplore ask it first.
bool joinedProgramme() {
  return SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram;
}

// The leading number of a model number ("2.1.0" -> 2.1); text without one counts as 0.
double leadingNumber(const std::string& text) {
  // Reading a number instead of comparing text matters once versions reach two digits: "10.0"
  // gives 10, which passes a test for at least 2, while as text it would sort before "2".
  const char* start = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // When strtod converts nothing it leaves end at start, which tells "no number here" apart from a
  // real leading zero; both come out as 0.
  return end == start ? 0 : value;
}

}  // namespace

// Tokens can be null here: the sign-in pair if the view never loaded, the device pair once
// viewWillDisappear has removed and reset them.
HomeViewController::~HomeViewController() {
  auto& center = NotificationCenter::defaultCenter();
  for (const auto& token : {signInObserver_, signOutObserver_, addedObserver_, removedObserver_}) {
    if (token) center.removeObserver(token);
  }
}

ui::InterfaceOrientationMask HomeViewController::supportedInterfaceOrientations() const {
  return isPad() ? ui::InterfaceOrientationMask::all : ui::InterfaceOrientationMask::portrait;
}

// A control point set on this screen takes precedence; the shared one is looked up at each call
// and not stored.
std::shared_ptr<UPnPControlPoint> HomeViewController::controlPoint() {
  return controlPoint_ ? controlPoint_ : UPnPControlPoint::shared();
}

// --- View life cycle ---

void HomeViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The handlers below are kept by the notification centre and by views this screen owns. A strong
  // reference in them would keep the screen alive, so each locks the weak one when it runs.
  std::weak_ptr<HomeViewController> weak = self();
  auto reloadTree = [weak](const foundation::Notification&) {
    if (auto screen = weak.lock()) screen->treeView->reloadData();
  };
  auto& center = NotificationCenter::defaultCenter();
  // Delivered on the main queue because the handler touches the tree. The drawer needs no handler
  // for this: openDrawerMenu rebuilds it and reads the sign-in state afresh.
  signInObserver_ =
      center.addObserver(this, KeloClient::didSignIn, NotificationCenter::Delivery::mainQueue, reloadTree);
  signOutObserver_ =
      center.addObserver(this, KeloClient::didSignOut, NotificationCenter::Delivery::mainQueue, reloadTree);

  // Thumbnails of earlier runs: the memory cache starts empty and stale files leave the disk.
  webimage::ImageCache::shared().clearMemory();
  webimage::ImageCache::shared().deleteOldFiles();

  // Has to run before the tree gets its data source and loads: numberOfChildren promises three top
  // rows from the start, and the first of them is expanded further down.
  buildMenuModel();
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
  const ui::ViewPtr& root = view();
  root->setBackgroundColor(graphics::namedColor("HomeBackground"));

  treeView->setDelegate(self());
  treeView->setDataSource(self());
  const auto& table = treeView->tableView();
  for (bool header : {true, false}) {
    auto empty = ui::View::make();
    empty->setBackgroundColor(std::nullopt);
    header ? table->setTableHeaderView(empty) : table->setTableFooterView(empty);
  }
  table->setSeparatorInset(ui::EdgeInsets{});
  table->setLayoutMargins(ui::EdgeInsets{});
  treeView->setBackgroundColor(std::nullopt);
  table->setBackgroundColor(std::nullopt);
  table->setEstimatedRowHeight(80);
  table->setSeparatorColor(graphics::Color{1, 1, 1, 0.2});

  // Constraints alone place these views, so autoresizing is switched off, and each view joins the
  // root before the constraints that tie it there are activated.
  for (const ui::ViewPtr& view : {ui::ViewPtr(logoView), ui::ViewPtr(treeView), bottomView}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(view);
  }
  // logoPlace repeats this language test to choose the matching base size. Change one and the
  // other must follow, or the logo is fitted into the wrong proportions.
  logoView->setImage(graphics::Image::named(KZCommonTool::getLanguageCode() == "cn" ? "LogoChinese" : "LogoWorldWild"));
  logoView->setContentMode(ui::ContentMode::scaleAspectFit);
  bottomView->setBackgroundColor(graphics::Color{1, 1, 1, 0.1});
  // Comes after the image is set, because logoPlace looks at whether the logo has one before it
  // uses the Chinese size.
  layoutLogo();
  // The tree has no height of its own: it takes what is left between 24 points below the logo and
  // the top of the 64-point bottom bar.
  ui::LayoutConstraint::activate({
      ui::pin(treeView, root, LayoutAttribute::left),
      ui::pin(treeView, root, LayoutAttribute::right),
      ui::pin(treeView, LayoutAttribute::top, logoView, LayoutAttribute::bottom, 24),
      ui::pin(treeView, LayoutAttribute::bottom, bottomView, LayoutAttribute::top),
      ui::pin(bottomView, root, LayoutAttribute::left),
      ui::pin(bottomView, root, LayoutAttribute::right),
      ui::fix(bottomView, LayoutAttribute::height, 64),
      ui::pin(bottomView, LayoutAttribute::bottom, root->bottomLayoutGuide(), LayoutAttribute::top),
  });

  deviceNotificationLabel->setFont(graphics::Font::named("HelveticaNeue-Bold", 14));
  deviceNotificationLabel->setTextColor(kWhite);
  deviceNotificationLabel->setTextAlignment(ui::TextAlignment::center);
  checkLabel->setFont(graphics::Font::named("HelveticaNeue-Light", 14));
  checkLabel->setTextColor(kWhite);
  auto refreshIcon = std::make_shared<ui::ImageView>(graphics::Image::named("Info_refresh"));
  for (const ui::ViewPtr& view :
       {ui::ViewPtr(deviceNotificationLabel), ui::ViewPtr(checkLabel), ui::ViewPtr(refreshIcon)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    bottomView->addSubview(view);
  }
  // The check text is centred by itself and the refresh icon hangs 6 points off its left, so the
  // pair together sits slightly left of centre. The notice above is held 12 points from both
  // edges.
  ui::LayoutConstraint::activate({
      ui::pin(deviceNotificationLabel, bottomView, LayoutAttribute::centerX),
      ui::pin(deviceNotificationLabel, bottomView, LayoutAttribute::top, 12),
      ui::pin(deviceNotificationLabel, bottomView, LayoutAttribute::left, 12),
      ui::pin(deviceNotificationLabel, bottomView, LayoutAttribute::right, -12),
      ui::pin(checkLabel, bottomView, LayoutAttribute::centerX),
      ui::pin(checkLabel, LayoutAttribute::top, deviceNotificationLabel, LayoutAttribute::bottom, 8),
      ui::pin(refreshIcon, checkLabel, LayoutAttribute::centerY),
      ui::fix(refreshIcon, LayoutAttribute::width, 24),
      ui::fix(refreshIcon, LayoutAttribute::height, 24),
      ui::pin(refreshIcon, LayoutAttribute::right, checkLabel, LayoutAttribute::left, -6),
  });

  // The reload goes first so that the tree knows the node it is then told to expand, the "local"
  // branch.
  treeView->reloadData();
  treeView->expand(menuModel->children[0]);

  deviceNotificationLabel->setText(deviceCountText());
  ui::TextAttributes underlined;
  underlined.underline = ui::UnderlineStyle::single;
  checkLabel->setAttributedText(ui::AttributedString(localizedString("check_connection"), underlined));

  // The whole bar is the target, so a tap on the count line opens the connection check just as one
  // on the underlined text does.
  addTapAction(*bottomView, 1, [weak](ui::TapGestureRecognizer&) {
    if (auto screen = weak.lock()) screen->showConnectionCheck();
  });
  // The logo must accept touches for its recogniser to work. It takes three taps, which keeps a
  // stray one from restarting discovery.
  logoView->setUserInteractionEnabled(true);
  addTapAction(*logoView, 3, [weak](ui::TapGestureRecognizer&) {
    if (auto screen = weak.lock()) screen->onLogoTap();
  });

  auto& defaults = foundation::UserDefaults::standard();
  // A missing value counts as false. The flag is stored when the tutorial is scheduled, not when
  // it is shown, so a screen that goes away during the delay does not bring the tutorial back at
  // the next launch.
  if (!defaults.boolForKey(kNoShowTutorialKey).value_or(false)) {
    defaults.set(kNoShowTutorialKey, true);
    dispatch::main().after(tutorialDelaySeconds, [weak] {
      if (auto screen = weak.lock()) screen->showTutorial();
    });
  }

  if (joinedProgramme()) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "StartScreen"}});
    advancedLogger.info("log event GAScreen.start");
  }

  // What the screens pushed from here show as their back button: the arrow alone.
  if (!isPad()) navigationItem()->setBackBarButtonItem(std::make_shared<ui::BarButtonItem>());

  // The button and the label to its left are created here and do not exist before the view has
  // loaded. Both are 40 points high and hang 10 points below the top guide, so they line up as one
  // control.
  profileButton = ui::Button::make(ui::ButtonType::custom, {{0, 0}, {40, 40}});
  profileButton->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(profileButton);
  ui::LayoutConstraint::activate({
      ui::pin(profileButton, LayoutAttribute::top, root->topLayoutGuide(), LayoutAttribute::bottom, 10),
      ui::pin(profileButton, root, LayoutAttribute::right, -10),
      ui::fix(profileButton, LayoutAttribute::width, 40),
      ui::fix(profileButton, LayoutAttribute::height, 40),
  });
  profileButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->onProfile();
  });
  profileButton->setImage(graphics::Image::named("people"), ui::ControlState::normal);

  meLabel = ui::Label::make();
  meLabel->setTextAlignment(ui::TextAlignment::right);
  meLabel->setTextColor(kWhite);
  meLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(meLabel);
  // Called after the button and the label joined the root, so the drawer and the layer behind it
  // lie above them. Both stay hidden until openDrawerMenu.
  setupDrawerMenu();
  ui::LayoutConstraint::activate({
      ui::fix(meLabel, LayoutAttribute::height, 40),
      ui::pin(meLabel, LayoutAttribute::right, profileButton, LayoutAttribute::left),
      ui::pin(meLabel, LayoutAttribute::top, root->topLayoutGuide(), LayoutAttribute::bottom, 10),
  });
  // The label opens the same drawer as the button, which widens the area that can be tapped.
  addTapAction(*meLabel, 1, [weak](ui::TapGestureRecognizer&) {
    if (auto screen = weak.lock()) screen->openDrawerMenu();
  });
}

// Works out the logo's size and offsets without touching any constraint, so layoutLogo and
// updateViewConstraints can share it. atLoad matters in the phone branch alone, where the last
// offset is 42 at load and 40 in later updates.
HomeViewController::LogoPlace HomeViewController::logoPlace(bool atLoad) const {
  // Without an image the general base size is used, whatever the language.
  const bool chinese = logoView->image() && KZCommonTool::getLanguageCode() == "cn";
  const graphics::Size base = chinese ? graphics::Size{230, 40} : graphics::Size{176, 50};
  // Home fills the window: the screen's size until the window is resized, then the size the
  // resize announced (the view itself may not have its size yet at load or when its constraints
  // are updated).
  const graphics::Size viewSize = transitionSize_ ? *transitionSize_ : ui::Screen::main().bounds().size;
  // A tablet's window made as narrow as a phone places the logo as a phone does, so that it fits
  // beside the rows, which take a phone's insets then too.
  if (sideMenuUsesTabletInsets(viewSize.width)) {
    // Tablet sizes grow by 1.8, so 176 by 50 becomes 316.8 by 90. The width test is strict: a
    // window 1024 wide gets 280, one exactly 800 wide still gets 180.
    return {{base.width * 1.8, base.height * 1.8}, 102, viewSize.width > 800 ? 280.0 : 180.0};
  }
  // A phone 375 wide scales 176 by 50 to 211.2 by 60, while one 320 wide keeps the base size. The
  // height decides separately: up to and including 640 the offset is 42, above that 62.
  const double scale = viewSize.width > 330 ? 1.2 : 1;
  return {{base.width * scale, base.height * scale}, viewSize.height <= 640 ? 42.0 : 62.0, atLoad ? 42.0 : 40.0};
}

// Keeps the four constraints in members so that later updates change their constants. Calling this
// again would add a second, competing set.
void HomeViewController::layoutLogo() {
  const LogoPlace place = logoPlace(true);
  logoTop_ = ui::pin(logoView, LayoutAttribute::top, view()->topLayoutGuide(), LayoutAttribute::bottom, place.top);
  logoLeft_ = ui::pin(logoView, view(), LayoutAttribute::left, place.left);
  logoWidth_ = ui::fix(logoView, LayoutAttribute::width, place.size.width);
  logoHeight_ = ui::fix(logoView, LayoutAttribute::height, place.size.height);
  ui::LayoutConstraint::activate({logoTop_, logoLeft_, logoWidth_, logoHeight_});
}

void HomeViewController::updateViewConstraints() {
  // The four logo constraints are created together, so testing one stands for all; before the view
  // has loaded there is nothing to adjust.
  if (logoLeft_) {
    // The window may have been resized since the last update: the logo follows its width.
    const LogoPlace place = logoPlace(false);
    logoTop_->setConstant(place.top);
    logoLeft_->setConstant(place.left);
    logoWidth_->setConstant(place.size.width);
    logoHeight_->setConstant(place.size.height);
  }
  // cellForItem builds cells for the width the tree has at that moment, so the rows are refreshed
  // along with the layout.
  treeView->reloadRows();
  ui::ViewController::updateViewConstraints();
}

// The size is stored before the update is requested, since logoPlace reads it during that update.
// Once set it stays, and later layouts use it in place of the screen's size.
void HomeViewController::viewWillTransition(graphics::Size size) {
  transitionSize_ = size;
  view()->setNeedsUpdateConstraints();
  ui::ViewController::viewWillTransition(size);
}

void HomeViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  // Cells are made for a fixed width, so the tree asks for them again when the orientation
  // changes.
  treeView->reloadData();
}

// Registers the device observers anew at each appearance; viewWillDisappear is the counterpart
// that removes them. Both calls must stay paired, or a device would be announced more than once.
void HomeViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  std::weak_ptr<HomeViewController> weak = self();
  auto& center = NotificationCenter::defaultCenter();
  addedObserver_ = center.addObserver(this, kDeviceAddedNotification, NotificationCenter::Delivery::mainQueue,
                                      [weak](const foundation::Notification& notification) {
                                        if (auto screen = weak.lock()) screen->deviceAdded(notification);
                                      });
  removedObserver_ = center.addObserver(this, kDeviceRemovedNotification, NotificationCenter::Delivery::mainQueue,
                                        [weak](const foundation::Notification& notification) {
                                          if (auto screen = weak.lock()) screen->deviceRemoved(notification);
                                        });
  // Devices may have come or gone while home was covered and its observers were removed, so the
  // tree and the count line are brought up to date here.
  reloadServers();
  deviceNotificationLabel->setText(deviceCountText());
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
  ui::StatusBar::shared().setHidden(false, false);
  setNeedsStatusBarAppearanceUpdate();
  treeView->reloadRows();
}

void HomeViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  auto& center = NotificationCenter::defaultCenter();
  // The tokens are reset after removal so that the destructor does not hand them to the centre a
  // second time.
  if (addedObserver_) center.removeObserver(addedObserver_);
  if (removedObserver_) center.removeObserver(removedObserver_);
  addedObserver_.reset();
  removedObserver_.reset();
}

void HomeViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  presentReviewPromptIfDue();
}

// Asks for a review when the helper's flag is set, the app's version is known and that version
// differs from the last one prompted for. Any failed test ends it quietly, and the next appearance
// tries again.
void HomeViewController::presentReviewPromptIfDue() {
  auto& helper = StoreReviewHelper::shared();
  if (!helper.streamingDurationReachesNewHour) return;
  const std::string version = StoreReviewHelper::currentAppVersion();
  if (version.empty()) return;  // nothing to compare with or to remember
  if (foundation::UserDefaults::standard().stringForKey(StoreReviewHelper::lastVersionKey) == version) return;
  // The version is noted before the prompt is requested, so the comparison above can hold back a
  // repeat when home appears again.
  helper.setLastVersionPromptedForReview(version);
  services::ReviewPrompt::shared().requestReview();
}

// --- The source tree ---

void HomeViewController::buildMenuModel() {
  // The tag is what the rest of the class goes by; the title is for display only. Titles are
  // localized here, once, and stay as they are if the language changes later.
  auto row = [](const char* key, const char* tag) {
    auto model = std::make_shared<MenuModel>();
    model->title = localizedString(key);
    model->tag = tag;
    return model;
  };
  auto local = row("play_from_this_device", "local");
  local->children = {row("my_photos_music", "photos"), row("my_files", "files")};
  // The order is relied on elsewhere: viewDidLoad expands index 0, reloadServers fills index 2,
  // and numberOfChildren answers 3 for the top level. Adding or moving a row means changing those
  // places too.
  menuModel->children = {local, row("IDS_BMA_PlayFrom_YouTube", "youtube"), row("play_from_pc", "remote")};
}

// Replaces the children of the "remote" branch with one node per server in DataModel. With fewer
// than three top rows the menu has not been built yet, and there is no branch to fill.
void HomeViewController::reloadServers() {
  if (menuModel->children.size() < 3) return;
  auto& remote = menuModel->children[2];
  remote->children.clear();
  for (const auto& server : DataModel::shared().servers()) {
    auto model = std::make_shared<MenuModel>();
    model->title = server->name();
    // A server without a host gets an empty second line in its cell.
    model->subTitle = server->host().value_or("");
    // The id serves as the tag, and handleSelection uses it to find the device again. The node
    // keeps no pointer to the server, so a row cannot keep a vanished one alive.
    model->tag = server->id();
    remote->children.push_back(std::move(model));
  }
  treeView->reloadData();
  // Runs after the reload because the server nodes are new objects. It expands every top row, so a
  // branch the user had folded opens again whenever the servers are reloaded.
  for (const auto& top : menuModel->children) treeView->expand(top);
}

// Picks one of four texts by singular or plural, then puts the two counts in by position: the
// first marker takes the servers, the second the renderers. A translation must therefore name the
// servers first.
std::string HomeViewController::deviceCountText() const {
  const size_t servers = DataModel::shared().servers().size();
  const size_t renderers = DataModel::shared().renderers().size();
  // One takes the singular; none and many the plural ("0 media servers").
  const char* key = servers == 1 ? (renderers == 1 ? "found_number_media_server_and_number_play_to_device"
                                                   : "found_number_media_server_and_number_play_to_devices")
                                 : (renderers == 1 ? "found_number_media_servers_and_number_play_to_device"
                                                   : "found_number_media_servers_and_number_play_to_devices");
  const std::string text = localizedString(key);
  const std::string marker = "[NUMBER]";
  const size_t first = text.find(marker);
  if (first == std::string::npos) return text;
  const size_t second = text.find(marker, first + marker.size());
  // A text that does not hold exactly two markers is shown as it stands, because it would be
  // unclear which count goes where.
  if (second == std::string::npos || text.find(marker, second + marker.size()) != std::string::npos) return text;
  // For "[NUMBER] media server and [NUMBER] devices" with 1 server and 3 renderers, first is 0 and
  // second is 26. The middle piece starts at 8 and is 26 - 0 - 8 = 18 characters long, giving "1
  // media server and 3 devices".
  return text.substr(0, first) + std::to_string(servers) +
         text.substr(first + marker.size(), second - first - marker.size()) + std::to_string(renderers) +
         text.substr(second + marker.size());
}

// The cast is unchecked, so the tree must be given nothing but MenuModel nodes. A null item comes
// back as null.
MenuModelPtr HomeViewController::modelOf(const ui::TreeItem& item) const {
  // Every item the tree holds came from the menu's nodes.
  return std::static_pointer_cast<MenuModel>(item);
}

int HomeViewController::numberOfChildren(ui::TreeView&, const ui::TreeItem& item) {
  // A null item means the invisible root. The fixed 3 matches the rows made by buildMenuModel;
  // should the menu hold fewer, child answers null for the missing ones.
  if (!item) return 3;
  return static_cast<int>(modelOf(item)->children.size());
}

ui::TreeItem HomeViewController::child(ui::TreeView&, int index, const ui::TreeItem& item) {
  const auto& children = item ? modelOf(item)->children : menuModel->children;
  // An index outside the list yields a null item, which cellForItem answers with a blank cell.
  if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
  return children[static_cast<size_t>(index)];
}

// Chooses the cell by tag: the three top rows, then the two rows under "local", and whatever
// remains is a server. A new cell is made at each call, so no state from an earlier row has to be
// reset.
ui::TableViewCellPtr HomeViewController::cellForItem(ui::TreeView& tree, const ui::TreeItem& item) {
  auto model = item ? modelOf(item) : nullptr;
  if (!model) return ui::TableViewCell::make();
  const int width = static_cast<int>(tree.bounds().size.width);
  if (model->tag == "local" || model->tag == "remote" || model->tag == "youtube") {
    auto cell = TopMenuCell::make(width);
    cell->titleLabel->setText(model->title);
    const bool youtube = model->tag == "youtube";
    cell->cellImage->setImage(graphics::Image::named(youtube                 ? "Logo_YouTube"
                                                     : model->tag == "local" ? "LeftDrawer_Local"
                                                                             : "LeftDrawer_HBX"));
    // The video row opens a page instead of unfolding, so its arrow is fixed. A branch without
    // children shows the same arrow as an expanded one: "remote" with no servers gets
    // LeftDrawer_Arrow2 even while folded.
    const bool expanded = tree.isExpanded(item);
    cell->accessoryImageView->setImage(graphics::Image::named(youtube ? "Icon_Arrow_Right"
                                                              : expanded || model->children.empty()
                                                                  ? "LeftDrawer_Arrow2"
                                                                  : "LeftDrawer_Arrow1"));
    return cell;
  }
  if (model->tag == "photos" || model->tag == "files") {
    auto cell = MenuItemCell::make(width);
    cell->titleLabel->setText(model->title);
    return cell;
  }
  auto cell = MenuDeviceCell::make(width);
  cell->titleLabel->setText(model->title);
  cell->hostLabel->setText(model->subTitle);
  return cell;
}

double HomeViewController::heightForRow(ui::TreeView&, const ui::TreeItem& item) {
  auto model = item ? modelOf(item) : nullptr;
  // The two rows that unfold are 80 high. The video row uses the same kind of cell but is 60 high,
  // like the rows below the branches.
  if (model && (model->tag == "local" || model->tag == "remote")) return 80;
  return 60;
}

void HomeViewController::willDisplayCell(ui::TreeView&, const ui::TableViewCellPtr& cell, const ui::TreeItem& item) {
  cell->setLayoutMargins(ui::EdgeInsets{});
  auto model = item ? modelOf(item) : nullptr;
  // Separators run the full width under the two branch rows and are inset by 50 under the others,
  // the video row included.
  const bool plain = model && (model->tag == "local" || model->tag == "remote");
  cell->setSeparatorInset(plain ? ui::EdgeInsets{} : ui::EdgeInsets{0, 50, 0, 0});
}

void HomeViewController::didSelectRow(ui::TreeView& tree, const ui::TreeItem& item) {
  if (item) handleSelection(modelOf(item));
  // Runs after the selection is handled, so the row does not stay highlighted when the user comes
  // back to home.
  tree.deselectRow(item, true);
}

void HomeViewController::didExpand(ui::TreeView& tree, const ui::TreeItem& item) {
  // Swaps the arrow in the existing cell, which spares a reload. The cast gives null when the tree
  // has no cell for the item or the cell is of another kind, and then nothing changes.
  if (auto cell = std::dynamic_pointer_cast<TopMenuCell>(tree.cellForItem(item))) {
    cell->accessoryImageView->setImage(graphics::Image::named("LeftDrawer_Arrow2"));
  }
}

void HomeViewController::didCollapse(ui::TreeView& tree, const ui::TreeItem& item) {
  if (auto cell = std::dynamic_pointer_cast<TopMenuCell>(tree.cellForItem(item))) {
    cell->accessoryImageView->setImage(graphics::Image::named("LeftDrawer_Arrow1"));
  }
}

// Turns a tapped row into an action. Fixed tags are dealt with first; any other tag is taken for a
// device id and looked up in the live device list, since the row may be older than that list.
void HomeViewController::handleSelection(const MenuModelPtr& item) {
  if (!item) return;
  const std::string& tag = item->tag;
  auto& model = DataModel::shared();
  if (tag == "local") return;
  if (tag == "remote") {
    // With servers listed, a tap on this row does nothing here. With none, it opens the server
    // browser without a selection, so the row still leads somewhere.
    if (model.servers().empty()) {
      model.setSelectedServer(nullptr);
      openSource(1);
    }
    return;
  }
  if (tag == "photos") return openSource(0);
  if (tag == "youtube") return openYouTube();
  if (tag == "files") {
    auto picker = std::make_shared<ui::DocumentPickerViewController>(
        std::vector<std::string>(std::begin(kPickedTypes), std::end(kPickedTypes)));
    // Several files may be chosen at once; they come back together in didPickDocumentsAt.
    picker->setAllowsMultipleSelection(true);
    picker->setDelegate(self());
    present(picker, true);
    return;
  }
  BABrowsingPtr server;
  // A matching id is not enough: the device must also be one that can be browsed. If it is not,
  // the search goes on, in case another device carries the same id.
  for (const auto& device : model.devices) {
    if (device && device->id() == tag) {
      server = std::dynamic_pointer_cast<BABrowsing>(device);
      if (server) break;
    }
  }
  // The device left between the last reload and the tap. The selection is cleared and the tree
  // rebuilt from the current servers.
  if (!server) {
    model.setSelectedServer(nullptr);
    reloadServers();
    return;
  }
  const auto modelNumber = server->modelNumber();
  // A server opens when it gives no model number, when the number is at least 2, or when it is a
  // DLNA server. So "2.1.0" opens, while "1.9", or a text without a leading number, which counts
  // as 0, brings up the alert unless it is a DLNA server.
  if (!modelNumber || leadingNumber(*modelNumber) >= 2 || server->isDLNAServer()) {
    // Set before openSource, because the kind passed there says which browser to open but not
    // which server.
    model.setSelectedServer(server);
    openSource(1);
  } else {
    showCompatibilityAlert();
  }
}

// Kinds 0 to 2 are positions in instantiateBrowser's identifier table, 3 is the video page, and
// other values are ignored. Tablets present a split view; phones push the browser onto home's
// navigation stack.
void HomeViewController::openSource(int kind) {
  if (kind == 3) return openYouTube();
  if (kind < 0 || kind > 2) return;
  if (isPad()) {
    // A desktop window has no room for a sheet with home dimmed behind it: the split view takes
    // the whole window, and home comes back when it is dismissed.
    if (auto split = makeSplitView(kind)) {
      split->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
      present(split, true);
    }
    // Returns even when no split view could be made, so a tablet does not fall back to the phone's
    // way of opening the screen.
    return;
  }
  auto browser = instantiateBrowser(kind);
  auto navigation = navigationController();
  // Without a browser or a navigation controller the tap has no effect.
  if (browser && navigation) navigation->push(browser, true);
}

ui::ViewControllerPtr HomeViewController::instantiateBrowser(int kind) {
  static constexpr const char* kIdentifiers[] = {"localViewController", "hearthboxViewController",
                                                 "dlnaViewController"};
  // Checked before the table is indexed; callers must be ready for null, here and when the
  // storyboard or the screen is absent.
  if (kind < 0 || kind > 2) return nullptr;
  auto storyboard = ui::Storyboard::named("Main");
  if (!storyboard) {
    screenNotAvailable(kIdentifiers[kind]);
    return nullptr;
  }
  // An identifier the storyboard lacks is logged there.
  return storyboard->instantiateViewController(kIdentifiers[kind]);
}

// Builds the tablet's two-column screen with the browser on the primary side. It needs both the
// split view and the browser; if either is lacking the result is null and nothing is presented.
std::shared_ptr<ui::SplitViewController> HomeViewController::makeSplitView(int kind) {
  auto storyboard = ui::Storyboard::named("Main");
  auto split =
      storyboard ? storyboard->instantiateViewController<ui::SplitViewController>("splitViewController") : nullptr;
  auto browser = instantiateBrowser(kind);
  if (!split || !browser) {
    if (!split) screenNotAvailable("MediaSplitViewController");
    return nullptr;
  }
  split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
  // The split view acts as its own delegate if its class implements the interface; otherwise the
  // cast gives null and it has none.
  split->setDelegate(std::dynamic_pointer_cast<ui::SplitViewControllerDelegate>(split));
  auto primary = NavigationController::withRoot(browser);
  primary->parentVC = split;
  auto controllers = split->viewControllers();
  if (controllers.empty()) {
    controllers.push_back(primary);
  } else {
    // Replaces the first column alone, which keeps a detail column that came with the storyboard.
    // When there are no columns, the primary becomes the only one.
    controllers[0] = primary;
  }
  split->setViewControllers(controllers);
  // Only a detail column beside the primary one is the placeholder that takes no touches; with
  // the primary alone, the last controller is the primary, whose screen must stay usable.
  if (controllers.size() < 2) return split;
  if (auto detail = std::dynamic_pointer_cast<ui::NavigationController>(controllers.back())) {
    if (auto top = detail->topViewController()) {
      // The button belongs to the navigation item, not to the view whose touches are switched off
      // on the next line, so it can still bring up the primary column.
      top->navigationItem()->setLeftBarButtonItem(split->displayModeButtonItem());
      top->view()->setUserInteractionEnabled(false);
    }
  }
  return split;
}

// A tablet gets the page in a navigation controller of its own, presented over home and remembered
// so that youtubePageDidDismiss can close it. A phone pushes the page onto home's stack and stores
// nothing.
void HomeViewController::openYouTube() {
  auto page = std::make_shared<YouTubeViewController>();
  page->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  if (isPad()) {
    auto navigation = std::make_shared<ui::NavigationController>(page);
    navigation->setNavigationBarHidden(false, true);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    navigation->navigationBar()->setTranslucent(true);
    navigation->toolbar()->setTranslucent(true);
    navigation->toolbar()->setBarTintColor(kAccentColor);
    youtubeNaviControler = navigation;
    present(navigation, true);
    return;
  }
  if (auto navigation = navigationController()) navigation->push(page, true);
}

void HomeViewController::youtubePageDidDismiss() {
  if (youtubeNaviControler) youtubeNaviControler->dismiss(true);
}

void HomeViewController::showConnectionCheck() {
  // Hands over the same control point that onLogoTap restarts, so the check looks at the discovery
  // this screen uses.
  ConnectionViewController::present(*this, &PreviewViewController::openDemo, controlPoint());
}

void HomeViewController::showTutorial() {
  advancedLogger.info("show tutorial");
  auto tutorial = std::make_shared<TutorialViewController>();
  // The order is that of adding a child controller: first the child is registered, then its view
  // is added, and last it is told that the move is done.
  addChild(tutorial);
  view()->addSubview(tutorial->view());
  tutorial->didMove(this);
  tutorial->delegate = std::static_pointer_cast<TutorialViewControllerDelegate>(self());
  tutorialViewController = tutorial;
}

void HomeViewController::tutorialViewControllerWithDidSkip(ui::ViewController&) {
  // Drops this screen's reference and nothing more; the tutorial's view is not removed here.
  tutorialViewController.reset();
}

void HomeViewController::openPickedFiles(const std::vector<MediaNodePtr>& nodes) {
  // An empty choice opens no preview.
  if (nodes.empty()) return;
  advancedLogger.info("{} picked files", nodes.size());
  PreviewViewController::openPicked(*this, nodes);
}

// Turns the picked paths into media nodes and opens them together. It is all or nothing: if the
// second of three files fails, the first is not opened either.
void HomeViewController::didPickDocumentsAt(ui::DocumentPickerViewController&,
                                            const std::vector<std::filesystem::path>& urls) {
  std::vector<MediaNodePtr> nodes;
  for (const auto& url : urls) {
    // A file that cannot be read ends the reading: nothing opens then.
    std::ifstream probe(url, std::ios::binary);
    // The second test is needed because on some systems a folder can be opened as a stream without
    // an error.
    if (!probe || !std::filesystem::is_regular_file(url)) {
      advancedLogger.error("cannot read the picked file {}", url.string());
      return;
    }
    auto item = std::make_shared<LocalFileItem>(foundation::Url::fileUrl(url));
    // Each file becomes a node with a LocalDemoServer of its own, so the nodes do not share one.
    nodes.push_back(MediaNode::make(item, std::make_shared<LocalDemoServer>()));
  }
  openPickedFiles(nodes);
}

void HomeViewController::showCompatibilityAlert() {
  std::string message =
      localizedString("Your_version_of_Kelo_Hearthbox_on_the_PC_is_not_compatible_with_Kelo_Beamora") + "\r\n" +
      localizedString("Please_open_Kelo_Hearthbox_on_your_PC_go_to_Options_click_Update_and_Update_automatically") +
      "\r\n" +
      localizedString("Close_Kelo_Hearthbox_start_it_again_to_perform_the_update_and_make_sure_the_update_is_finished");
  // Placeholders are filled in after the three sentences are joined, so one pass covers them
  // wherever a translation puts them.
  replaceAll(message, "[APPLICATION_NAME]", "Kelo Hearthbox");
  replaceAll(message, "[APP_NAME]", localizedString("Kelo Beamora"));
  auto alert = ui::AlertController::make(std::nullopt, message, ui::AlertControllerStyle::alert);
  alert->addAction(ui::AlertAction::make(localizedString("OK"), ui::AlertActionStyle::defaultStyle));
  present(alert, true);
}

// --- Actions ---

void HomeViewController::onLogoTap() {
  // Fetched once, so that stopping, clearing and restarting all act on the same control point.
  auto point = controlPoint();
  point->stop(true);
  point->clearDevices();
  // Gives the explorer its delegate back, clears again when the network changed, and starts
  // discovery and the media server a second later.
  point->restart();
}

void HomeViewController::onProfile() {
  openDrawerMenu();
}

void HomeViewController::deviceAdded(const foundation::Notification& notification) {
  // Posters send the device as a BADevice.
  auto device = std::static_pointer_cast<BADevice>(notification.object);
  if (!device) return;
  // Renderers have no row in the tree, so for them the notice is enough; the count line takes them
  // in when the notice ends.
  if (std::dynamic_pointer_cast<BABrowsing>(device)) reloadServers();
  showDeviceNotice("device_name_found", device->name(), deviceFoundNoticeSeconds);
}

void HomeViewController::deviceRemoved(const foundation::Notification& notification) {
  auto device = std::static_pointer_cast<BADevice>(notification.object);
  // A removal that names no device still rebuilds the tree, but there is no name to announce.
  if (!device) {
    reloadServers();
    return;
  }
  auto source = std::dynamic_pointer_cast<BABrowsing>(device);
  const bool renderer = std::dynamic_pointer_cast<BARenderControl>(device) != nullptr;
  // Goes on for renderers and for sources that are a Hearthbox or a DLNA server. Any other device
  // leaves without a notice or a reload.
  if (!renderer && !(source && (source->isHearthbox() || source->isDLNAServer()))) return;
  showDeviceNotice("device_name_removed", device->name(), deviceRemovedNoticeSeconds);
  reloadServers();
}

// Shows a device's name in the line that otherwise holds the counts, for the given number of
// seconds.
void HomeViewController::showDeviceNotice(const std::string& key, const std::string& name, double seconds) {
  std::string text = localizedString(key);
  replaceAll(text, "[DEVICE_NAME]", name);
  deviceNotificationLabel->setText(text);
  // Each notice's timer brings the count line back, also over a newer notice.
  std::weak_ptr<HomeViewController> weak = self();
  // The count text is worked out when the timer fires, not when the notice starts, so it includes
  // devices that changed in between.
  dispatch::main().after(seconds, [weak] {
    if (auto screen = weak.lock()) screen->deviceNotificationLabel->setText(screen->deviceCountText());
  });
}

// --- The drawer ---

void HomeViewController::setupDrawerMenu() {
  const ui::ViewPtr& root = view();
  // The layer behind the drawer is set up once; later builds only bring it to the front.
  const bool firstBuild = backView->superview() == nullptr;
  root->addSubview(backView);
  if (firstBuild) {
    backView->setBackgroundColor(std::nullopt);
    backView->setTranslatesAutoresizingMaskIntoConstraints(false);
    ui::LayoutConstraint::activate({
        ui::pin(backView, root, LayoutAttribute::left),
        ui::pin(backView, root, LayoutAttribute::right),
        ui::pin(backView, root, LayoutAttribute::top),
        ui::pin(backView, root, LayoutAttribute::bottom),
    });
    std::weak_ptr<HomeViewController> weak = self();
    addTapAction(*backView, 1, [weak](ui::TapGestureRecognizer&) {
      if (auto screen = weak.lock()) screen->closeDrawerMenu();
    });
  }

  // The drawer is loaded anew at each build, so its rows and user name match the present sign-in
  // state. The old one leaves the view first, or the two would be stacked.
  if (drMenu) drMenu->removeFromSuperview();
  drMenu = DRMenu::load();
  // drMenu is null from here on, which is why the methods that open, close or toggle the drawer
  // test it first.
  if (!drMenu) {
    advancedLogger.error("the interface file {} holds no drawer", DRMenu::nibName);
    return;
  }
  drMenu->setTranslatesAutoresizingMaskIntoConstraints(false);
  drMenu->menuDelegate = self();
  // Added after backView and therefore above it: a tap on the drawer reaches its rows, and a tap
  // beside it reaches the layer, which closes the drawer.
  root->addSubview(drMenu);

  // The drawer turns about its top-right corner, which the solved rectangle's middle places: the
  // corner sits 20 points left of the screen's right edge, 41 points below the top guide.
  const double width = drMenu->menuWidth();
  const double height = drMenu->bounds().size.height;
  // With a width of 200 and a height of 300, the solved rectangle starts 41 - 150 = -109 from the
  // top guide and ends 100 - 20 = 80 beyond the right edge. Its middle is then 41 below the guide
  // and 20 left of the edge, where the corner belongs.
  ui::LayoutConstraint::activate({
      ui::fix(drMenu, LayoutAttribute::width, width),
      ui::fix(drMenu, LayoutAttribute::height, height),
      ui::pin(drMenu, LayoutAttribute::top, root->topLayoutGuide(), LayoutAttribute::bottom, 41 - height / 2),
      ui::pin(drMenu, root, LayoutAttribute::right, width / 2 - 20),
  });

  auto client = KeloClient::shared();
  const bool signedIn = client && client->signedIn();
  drMenu->hideRows(!signedIn);
  if (auto label = drMenu->signInOrUsernameLabel.lock()) {
    if (signedIn) {
      // A signed-in client may have no profile, in which case the row is left blank.
      label->setText(client->userProfile() ? client->userProfile()->username : "");
    } else {
      label->setText(localizedString("sign_in"));
    }
  }
  // Building leaves the drawer and its layer hidden; showing them is up to openDrawerMenu.
  backView->setHidden(true);
  drMenu->setHidden(true);
}

// Rebuilds the drawer before showing it, so it opens with current contents. If loading failed,
// home stays as it is.
void HomeViewController::openDrawerMenu() {
  setupDrawerMenu();
  if (!drMenu) return;
  drMenu->setHidden(false);
  // The small scale is the animation's starting point and must be set before the animation begins.
  drMenu->setTransform(ui::AffineTransform::makeScale(drMenu->s_eplislong, drMenu->s_eplislong));
  std::weak_ptr<DRMenu> menu = drMenu;
  ui::View::animate(kDrawerAnimationSeconds, [menu] {
    if (auto drawer = menu.lock()) drawer->expandAnimation();
  });
  // Set at once, not when the animation ends, so Escape or a tap beside the drawer can already
  // close it while it is still growing.
  drMenu->opened = true;
  backView->setHidden(false);
}

// Does nothing if the drawer is absent or already closed. The animation holds this particular
// drawer weakly and does not go through the member, because a rebuild may put another one there
// before it ends.
void HomeViewController::closeDrawerMenu() {
  if (!drMenu || !drMenu->opened) return;
  std::weak_ptr<DRMenu> menu = drMenu;
  ui::View::animate(
      kDrawerAnimationSeconds,
      [menu] {
        if (auto drawer = menu.lock()) drawer->collapseAnimation();
      },
      [menu](bool) {
        if (auto drawer = menu.lock()) drawer->collapseCompletion();
      });
  // Both changes take effect while the drawer is still shrinking: a second call is ignored, and
  // home receives touches again without waiting.
  drMenu->opened = false;
  backView->setHidden(true);
}

// Switches the drawer without animation. The menu actions below call it first, so the drawer is
// gone before their own screen comes up.
void HomeViewController::toggleDrawerMenu() {
  if (!drMenu) return;
  if (drMenu->opened) {
    drMenu->setTransform(ui::AffineTransform::identity());
    drMenu->setHidden(true);
  } else {
    drMenu->setHidden(false);
    drMenu->setTransform(ui::AffineTransform::makeScale(drMenu->s_eplislong, drMenu->s_eplislong));
    drMenu->setTransform(ui::AffineTransform::identity());
  }
  drMenu->opened = !drMenu->opened;
  backView->setHidden(true);
}

void HomeViewController::openAccount() {
  toggleDrawerMenu();
  auto client = KeloClient::shared();
  // Someone already signed in gets no page; the drawer has been toggled and that is all.
  if (!client || client->signedIn()) return;
  // The page is in the browser, which tells the app nothing when its tab is closed: the wait says
  // how to end it, and a click on it (or Escape) does.
  auto hud = ui::ProgressHUD::showHUDAddedTo(view(), true);
  hud->setLabelText(localizedString("sign_in_waiting_for_browser"));
  hud->setDetailsLabelText(localizedString("sign_in_cancel_hint"));
  // The tap only cancels the sign-in. The waiting view is taken down by the completion below, so
  // both ways of ending go through one place.
  addTapAction(*hud, 1, [](ui::TapGestureRecognizer&) {
    if (auto client = KeloClient::shared()) client->cancelSignIn();
  });
  std::weak_ptr<HomeViewController> weak = self();
  client->signIn([weak](std::optional<KeloError> error) {
    // Moves to the main queue because the rest changes views. If the screen has gone by then there
    // is nothing left to hide.
    dispatch::main().async([weak, error] {
      auto screen = weak.lock();
      if (!screen) return;
      ui::ProgressHUD::hideHUDForView(screen->view(), true);
      // Only a page that could not be shown is reported. After other errors, a cancelled wait
      // among them if it arrives as one, the waiting view simply disappears.
      if (error && error->pageNotShown) showAlert(*screen, std::nullopt, localizedString("could_not_open_link"));
    });
  });
}

// Deals with one thing per press, the drawer before a sign-in in progress. The result tells the
// caller whether the key was used; false means neither applied.
bool HomeViewController::performEscape() {
  if (drMenu && drMenu->opened) {
    closeDrawerMenu();
    return true;
  }
  if (auto client = KeloClient::shared(); client && client->signingIn()) {
    client->cancelSignIn();
    return true;
  }
  return false;
}

void HomeViewController::confirmSignOut() {
  auto alert = ui::AlertController::make(localizedString("do_you_want_to_sign_out"), std::nullopt,
                                         ui::AlertControllerStyle::alert);
  alert->addAction(
      ui::AlertAction::make(localizedString("Yes"), ui::AlertActionStyle::defaultStyle, [](const ui::AlertActionPtr&) {
        // The client is looked up when Yes is tapped, not when the alert is built, and nothing
        // happens if there is none by then.
        if (auto client = KeloClient::shared()) client->signOut();
      }));
  alert->addAction(ui::AlertAction::make(localizedString("No"), ui::AlertActionStyle::cancel));
  present(alert, true);
}

void HomeViewController::openSettings() {
  toggleDrawerMenu();
  SettingsViewController::present(*this);
}

void HomeViewController::openHelpMenu() {
  toggleDrawerMenu();
  auto storyboard = ui::Storyboard::named("Main");
  auto menu = storyboard ? storyboard->instantiateViewController("feedBackTableViewController") : nullptr;
  // A lacking storyboard and a lacking screen end the same way: a log line and no menu. The drawer
  // has already been toggled by then.
  if (!menu) {
    screenNotAvailable("FeedBackTableViewController");
    return;
  }
  auto navigation = ui::NavigationController::withRoot(menu);
  navigation->navigationBar()->setTranslucent(false);
  navigation->navigationBar()->setTintColor(kWhite);
  navigation->navigationBar()->setBarTintColor(kAccentColor);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  present(navigation, true);
}

void HomeViewController::openMoreProducts() {
  toggleDrawerMenu();
  auto products = MoreProductsViewController::fromNib();
  products->setApps({6, 2, 1, 0, 5, 7});
  // The products screen keeps these blocks, so they refer to home weakly and do not extend its
  // life.
  std::weak_ptr<HomeViewController> weak = self();
  products->setAddtoChartBlock([weak] {
    if (auto home = weak.lock()) home->onExplore("Stick_AddToCart", "log event Stick_AddToCart");
  });
  products->setVantorHittedBlock([weak] {
    if (auto home = weak.lock()) home->onExplore("NetWork_Stick", "log event NetWork_Stick");
  });
  auto navigation = ui::NavigationController::withRoot(products);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  present(navigation, true);
}

void HomeViewController::onExplore(const std::string& event, const std::string& logLine) {
  // For users outside the programme neither the event nor the log line is written.
  if (!joinedProgramme()) return;
  services::Analytics::shared().logEvent(event);
  advancedLogger.info("{}", logLine);
}
