/*
 * Runs the playback screen: it turns the pages of a playlist, keeps toolbar, control bar and
 * status lines in step with the visible page, and hands user, remote control and device events on
 * to that page. `visiblePage_` records which page that is, and the current index, the button
 * states and the forwarding all derive from it, so it must be set before a new page is activated.
 * An activated page reports progress, status and its end back to this screen, and its end may turn
 * to the next page. Closures that can outlive the screen hold it weakly and look it up again when
 * they run.
 */
#include "app/playback/PreviewViewController.h"

#include "app/playback/MusicViewController.h"
#include "app/playback/PageRenderer.h"
#include "app/playback/PhotoViewController.h"
#include "app/playback/RendererListPlay.h"
#include "app/playback/VideoViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/DropdownMenu.h"
#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/devices/ConnectionViewController.h"
#include "app/model/ColorHex.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/DeviceSearch.h"
#include "app/model/OwnItem.h"
#include "app/model/ServedMedia.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/ReviewPrompt.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/StatusBar.h"

namespace {

using foundation::NotificationCenter;
using ui::LayoutAttribute;
using ui::LayoutRelation;

constexpr graphics::Color kGrey{0.8, 0.8, 0.8, 1};
constexpr graphics::Color kLightGrey{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};
constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr graphics::Color kClear{0, 0, 0, 0};
constexpr graphics::Color kDimmed{0, 0, 0, 0.5};
constexpr graphics::Color kBarBackground{1, 1, 1, 0.9};
constexpr const char* kFont = "HelveticaNeue-Light";
constexpr const char* kInterstitialAdWatchKey = "interstitialAdWatch";
// The toolbar's outer spaces on a tablet; a phone takes the bar's standard gap.
constexpr double kPadToolbarInset = 100;

// Text that cannot be read as a colour gives the fallback, so callers get a usable colour either
// way.
graphics::Color hex(std::string_view text, graphics::Color fallback) {
  return colorFromHex(text, 1).value_or(fallback);
}

graphics::Color labelColor() {
  return graphics::namedColor("Label").value_or(kBlack);
}

std::optional<graphics::Image> picture(const char* name) {
  return graphics::Image::named(name);
}

// Looks the selected id up in the present list of renderers. Null means either that nothing is
// selected or that no listed renderer carries the id, so a set id alone does not prove that a
// renderer is there.
BARenderControlPtr chosenRenderer() {
  const auto& chosen = DataModel::shared().curRendererId;
  if (!chosen) return nullptr;
  for (const auto& renderer : DataModel::shared().renderers()) {
    if (renderer && renderer->id() == *chosen) return renderer;
  }
  return nullptr;
}

// A missing node or item counts as the plain `item` type. isPreviewable rejects that type and
// makePageForType answers it with a photo page, so callers need no null check of their own.
BAItemType typeOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->type() : BAItemType::item;
}

bool isPreviewable(const MediaNodePtr& node) {
  const auto type = typeOf(node);
  return node && node->item &&
         (type == BAItemType::audioItem || type == BAItemType::videoItem || type == BAItemType::imageItem);
}

}  // namespace

// --- Pages ---

ui::ViewControllerPtr PreviewViewController::makePageForType(BAItemType type) {
  switch (type) {
    case BAItemType::videoItem:
      return VideoViewController::make();
    case BAItemType::audioItem:
      return MusicViewController::make();
    // Images land here, and so does a type without a page of its own, such as the plain `item`
    // that typeOf gives for a missing node.
    default:
      return PhotoViewController::make();
  }
}

bool PreviewViewController::isStatusViewHidden() const {
  return statusView->isHidden();
}

bool PreviewViewController::isTranscodeSwitchShown() const {
  return !transcodeView->isHidden();
}

// The switch reports touches, not changes of its value, so setting it here does not come back
// through transcodeSwitchChanged as if the user had chosen it.
void PreviewViewController::showTranscodeSwitch(bool on) {
  transcodeSwitch->setOn(on);
  transcodeView->setHidden(false);
}

PreviewViewController::PreviewViewController() {
  // Pages and openers read these before the toolbar exists.
  progressView->setHidden(true);
  statusView->setHidden(true);
  transcodeView->setHidden(true);
}

// A screen that goes away without goBack still books its streaming time here. If goBack has booked
// it already, the start is cleared and nothing is counted twice. The registrations are dropped
// because the notification centre and the application outlive the screen.
PreviewViewController::~PreviewViewController() {
  if (streamingStartDate_) streamingDidStop();
  NotificationCenter::defaultCenter().removeObserver(this);
  if (remoteControlToken_) ui::Application::shared().removeRemoteControlReceiver(*remoteControlToken_);
}

PreviewPagePtr PreviewViewController::asPage(const ui::ViewControllerPtr& controller) {
  return std::dynamic_pointer_cast<PreviewPage>(controller);
}

// Null before viewDidLoad has made the page controller, after tearDown has released it, and when
// the visible controller does not adopt PreviewPage. Callers therefore have to check the result.
PreviewPagePtr PreviewViewController::currentPage() const {
  return pageViewController ? asPage(visiblePage_) : nullptr;
}

// Until a page is there, the start index stands in for it, so that button states and titles can be
// worked out early.
int PreviewViewController::currentIndex() const {
  auto page = currentPage();
  return page ? page->pageIndex() : startIndex;
}

// The sign is tested before the cast, as a negative index would turn into a huge unsigned one. An
// index outside the playlist answers false, so an empty playlist needs no special case.
bool PreviewViewController::isAudioAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= playlist.size()) return false;
  return typeOf(playlist[static_cast<size_t>(index)]) == BAItemType::audioItem;
}

// Makes and fills a page but does not activate it, because the page controller may ask for
// neighbours that the user never turns to. An index outside the playlist gives a blank image page
// without a node, which is what an empty playlist shows. Without a `pageMaker` the result is null.
ui::ViewControllerPtr PreviewViewController::makePage(int index) {
  if (playlist.empty() || index < 0 || static_cast<size_t>(index) >= playlist.size()) {
    return pageMaker ? pageMaker(BAItemType::imageItem) : nullptr;
  }
  const auto& node = playlist[static_cast<size_t>(index)];
  auto controller = pageMaker ? pageMaker(typeOf(node)) : nullptr;
  if (auto page = asPage(controller)) {
    page->setNode(node);
    page->setPageIndex(index);
    page->setDestinationRender(destinationRender);
  }
  return controller;
}

ui::ViewControllerPtr PreviewViewController::pageViewControllerBefore(ui::PageViewController&,
                                                                      const ui::ViewControllerPtr& controller) {
  auto page = asPage(controller);
  // Null tells the page controller that there is nothing before the first item, which ends paging
  // in that direction.
  if (!page || page->pageIndex() < 1) return nullptr;
  return makePage(page->pageIndex() - 1);
}

ui::ViewControllerPtr PreviewViewController::pageViewControllerAfter(ui::PageViewController&,
                                                                     const ui::ViewControllerPtr& controller) {
  auto page = asPage(controller);
  // The size is cast before 1 is taken off, since an unsigned zero would wrap round. With five
  // items, pages 0 to 3 have a successor and page 4 gets null; with none, the bound is -1 and the
  // answer is null too.
  if (!page || page->pageIndex() >= static_cast<int>(playlist.size()) - 1) return nullptr;
  return makePage(page->pageIndex() + 1);
}

// Ends a page turn made by the user. A turn that was let go halfway leaves the old page visible
// and active, so the method returns before it touches either page.
void PreviewViewController::pageViewControllerDidFinishAnimating(ui::PageViewController& pages, bool,
                                                                 const std::vector<ui::ViewControllerPtr>& previous,
                                                                 bool completed) {
  updatePrevNextButtons();
  if (!completed) return;
  // Comes first: the fitting, the buttons, the log line and the activation below all ask for the
  // current page through this field.
  if (!pages.viewControllers().empty()) visiblePage_ = pages.viewControllers().front();
  fitPagesToTheBars();
  updatePrevNextButtons();
  advancedLogger.info("the user turned to item {} of {}", currentIndex() + 1, playlist.size());
  // The old page lets go before the new one starts, so two pages do not report to the screen at
  // once. Its renderer is not told to stop, as another item follows straight away.
  if (auto old = previous.empty() ? nullptr : asPage(previous.front())) old->deactivate(nullptr, false);
  if (auto page = currentPage()) page->activate(self());
}

// Turns to an item from code: for the buttons, the playlist menu, the remote control and list
// play. An index outside the playlist, or a call before the view has loaded, changes nothing.
void PreviewViewController::showPage(int index) {
  if (index < 0 || static_cast<size_t>(index) >= playlist.size() || !pageViewController) return;
  auto visible = currentPage();
  // In the background a new page would never appear; a music page takes the next song itself.
  if (isAudioAt(index) && visible && visible->node() && typeOf(visible->node()) == BAItemType::audioItem &&
      isRunningInBackground()) {
    // The node and index are replaced first, so that activation starts the new song. The page
    // keeps this screen as its delegate throughout, and `true` stops the old song on the renderer
    // before the new one begins.
    visible->setNode(playlist[static_cast<size_t>(index)]);
    visible->setPageIndex(index);
    visible->deactivate(self(), true);
    visible->activate(self());
    updatePrevNextButtons();
    return;
  }
  auto controller = makePage(index);
  if (!controller) {
    updatePrevNextButtons();
    return;
  }
  // Must be worked out while `visiblePage_` is still the old page, because currentIndex reads it.
  // From item 4 to item 2 the pages slide in reverse; the same index again counts as forward.
  const auto direction =
      index < currentIndex() ? ui::PageNavigationDirection::reverse : ui::PageNavigationDirection::forward;
  if (visible) visible->deactivate(nullptr, false);
  // Set by hand before the animated change starts, so that the fitting and the activation below
  // already work with the new page.
  visiblePage_ = controller;
  fitPagesToTheBars();
  pageViewController->setViewControllers({controller}, direction, true);
  if (auto page = currentPage()) page->activate(self());
  updatePrevNextButtons();
}

// Applies to tablets alone, where the pages end at the bottom guide; on a phone they fill the
// whole view. Call it after each change of `visiblePage_`, as the answer depends on the type of
// the page's item.
void PreviewViewController::fitPagesToTheBars() {
  if (!pagesBottom_ || !isPad()) return;
  // A photo's page never shows the control bar: kept free, its row would leave the photo lower
  // between the bars than it is. Songs and videos show the bar while they play.
  const auto page = currentPage();
  const auto type = page && page->node() ? typeOf(page->node()) : BAItemType::imageItem;
  const bool showsControlBar = type == BAItemType::videoItem || type == BAItemType::audioItem;
  // The offset is negative to lift the pages' bottom edge: a video page ends `controlBarHeight`
  // above the bottom guide, a photo page right at it.
  pagesBottom_->setConstant(showsControlBar ? -controlBarHeight : 0);
}

// More than a question: in the background it also begins a background task, which asks the system
// for time to go on to the next song. While a task id is held no second task is begun.
bool PreviewViewController::isRunningInBackground() {
  auto& application = foundation::Application::shared();
  if (application.state() != foundation::ApplicationState::background) return false;
  if (backgroundTask_ == foundation::Application::invalidBackgroundTask) {
    backgroundTask_ = application.beginBackgroundTask([weak = std::weak_ptr(self())] {
      auto screen = weak.lock();
      // Runs when the granted time is up. The system expects a task to be ended then, and clearing
      // the id lets a later call begin a new one.
      if (!screen || screen->backgroundTask_ == foundation::Application::invalidBackgroundTask) return;
      foundation::Application::shared().endBackgroundTask(screen->backgroundTask_);
      screen->backgroundTask_ = foundation::Application::invalidBackgroundTask;
    });
  }
  return true;
}

// --- Life cycle ---

void PreviewViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // Whatever an earlier screen registered with the media server must not stay fetchable; the
  // run's converted videos stay for this screen's pages.
  forgetServedItems();

  // On a tablet the screen usually sits beside a list or on a navigation stack and needs no button
  // to leave. Picked files are the exception: openPicked presents them over the full screen and
  // sets `isBack` for that reason.
  if (!isPad() || isBack) {
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak = std::weak_ptr(self())] {
      if (auto screen = weak.lock()) screen->goBack();
    }));
  }
  if (showPlaylist) {
    navigationItem()->setRightBarButtonItem(
        ui::BarButtonItem::withImage(picture("Nav_List").value_or(graphics::Image{}), ui::BarButtonItemStyle::plain,
                                     [weak = std::weak_ptr(self())](const ui::BarButtonItemPtr&) {
                                       if (auto screen = weak.lock()) screen->togglePlaylistMenu();
                                     }));
  }
  if (auto navigation = navigationController()) {
    navigation->navigationBar()->setTranslucent(true);
    navigation->toolbar()->setTranslucent(true);
    navigation->toolbar()->setTintColor(kAccentColor);
    // With an empty playlist there is nothing to play or turn to, so the toolbar stays away.
    navigation->setToolbarHidden(playlist.empty(), false);
  }
  const auto background = graphics::namedColor("Background").value_or(kWhite);
  view()->setBackgroundColor(background);

  pageViewController = std::make_shared<ui::PageViewController>(
      ui::PageTransitionStyle::scroll, ui::PageNavigationOrientation::horizontal, interPageSpacing);
  pageViewController->setDataSource(self());
  pageViewController->setDelegate(self());
  // The first page is put in place here but not activated. viewWillAppear does that, when the
  // control bar and the status lines the page reports to have been built.
  if (auto first = makePage(startIndex)) {
    visiblePage_ = first;
    pageViewController->setViewControllers({first}, ui::PageNavigationDirection::forward, false);
  }
  addChild(pageViewController);
  const auto& pages = pageViewController->view();
  pages->setTranslatesAutoresizingMaskIntoConstraints(false);
  view()->addSubview(pages);
  // On a tablet the pictures lie between the bars (the control bar's row counted for the pages
  // that show it), so the bars never cover a tall picture's top and bottom. The room stays in full
  // screen: a click that hides the bars neither refits the picture nor undoes the user's zoom.
  const bool betweenBars = isPad();
  pagesBottom_ = betweenBars
                     ? ui::pin(pages, LayoutAttribute::bottom, view()->bottomLayoutGuide(), LayoutAttribute::top)
                     : ui::pin(pages, view(), LayoutAttribute::bottom);
  ui::LayoutConstraint::activate({
      betweenBars ? ui::pin(pages, LayoutAttribute::top, view()->topLayoutGuide(), LayoutAttribute::bottom)
                  : ui::pin(pages, view(), LayoutAttribute::top),
      pagesBottom_,
      ui::pin(pages, view(), LayoutAttribute::left),
      ui::pin(pages, view(), LayoutAttribute::right),
  });
  // The bottom constraint starts without an offset; the first page's type now decides whether the
  // control bar's row is kept free.
  fitPagesToTheBars();
  // Closes the steps for adding a child controller: addChild, then its view into ours, then this
  // call.
  pageViewController->didMove(this);

  buildToolbar();
  updatePrevNextButtons();
  // Opened for a whole list rather than for one tapped item, the screen starts with list play on,
  // so the end of an item leads to the next. This must follow buildToolbar, since updatePlayButton
  // passes over a button that does not exist yet.
  if (showPlaylist && !playlist.empty()) {
    listPlaying_ = true;
    updatePlayButton();
  }
  view()->setBackgroundColor(background);
  observeNotifications();
  // Picked files are read through their paths here; there is no sandbox access to open or close.
}

// The handlers change views, so they ask for delivery on the main queue. The tokens are kept for
// stopObserving, and the weak captures keep the notification centre from holding the screen alive.
void PreviewViewController::observeNotifications() {
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<PreviewViewController> weak = self();
  observers_.push_back(center.addObserver(this, kDeviceAddedNotification, NotificationCenter::Delivery::mainQueue,
                                          [weak](const foundation::Notification& notification) {
                                            if (auto screen = weak.lock()) screen->deviceWasAdded(notification);
                                          }));
  observers_.push_back(center.addObserver(this, kDeviceRemovedNotification, NotificationCenter::Delivery::mainQueue,
                                          [weak](const foundation::Notification& notification) {
                                            if (auto screen = weak.lock()) screen->deviceWasRemoved(notification);
                                          }));
  observers_.push_back(center.addObserver(this, kSettingChangedNotification, NotificationCenter::Delivery::mainQueue,
                                          [weak](const foundation::Notification&) {
                                            if (auto screen = weak.lock()) screen->applySettingsToPage();
                                          }));
}

// Called as soon as the screen is left, since it may live on for a while and would otherwise still
// answer device changes. Calling it again is harmless, as the token list is empty by then.
void PreviewViewController::stopObserving() {
  auto& center = NotificationCenter::defaultCenter();
  for (const auto& token : observers_) center.removeObserver(token);
  observers_.clear();
  center.removeObserver(this);
}

void PreviewViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  auto& application = ui::Application::shared();
  application.beginReceivingRemoteControlEvents();
  // Guards against a second registration when the view appears again without having gone away in
  // between; two receivers would carry out each remote command twice.
  if (!remoteControlToken_) {
    remoteControlToken_ =
        application.addRemoteControlReceiver([weak = std::weak_ptr(self())](const ui::RemoteControlEvent& event) {
          if (auto screen = weak.lock()) screen->remoteControlReceived(event);
        });
  }
  // showSettings sets the flag so that the page, still active under the settings, is not started a
  // second time. It serves one return and is cleared below, so the next appearance activates the
  // page as usual.
  if (!isKeepRender) {
    if (auto page = currentPage()) page->activate(self());
  }
  isKeepRender = false;
}

void PreviewViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Covered by the settings only, the page plays on under them (a song does) and the play button
  // keeps saying so.
  if (!isKeepRender) {
    if (auto page = currentPage()) {
      page->deactivate(nullptr, true);
      // Has to come after the deactivation: the list goes on without the screen only if the page
      // has let its renderer go, which the method checks by the renderer's delegate.
      listPlayGoesOnWithoutThePage(*page);
    }
    endCastSession();
    listPlaying_ = false;
    updatePlayButton();
  }
  // The pop-up is thrown away rather than kept hidden; toggleVolumeView makes a new one when it is
  // next asked for. Dropping it also ends the volume polling, which checks that the pop-up is
  // there.
  if (volumeView) {
    volumeView->hide();
    volumeView->remove();
    volumeView->delegate.reset();
    volumeView.reset();
  }
  ui::StatusBar::shared().setHidden(false, false);
  auto& application = ui::Application::shared();
  application.endReceivingRemoteControlEvents();
  // Clearing the token lets viewWillAppear register again and leaves nothing for the destructor to
  // remove.
  if (remoteControlToken_) {
    application.removeRemoteControlReceiver(*remoteControlToken_);
    remoteControlToken_.reset();
  }
}

void PreviewViewController::endCastSession() {
  cast::Context::shared().sessionManager().endSession(true);
}

// Shuts down an older screen that openFromList is about to replace in a tablet's split view, so
// that its page and cast session end before the new screen starts. On a phone it merely stops the
// notifications.
void PreviewViewController::tearDown() {
  stopObserving();
  if (!isPad()) return;
  ui::Application::shared().setIdleTimerDisabled(false);
  if (auto page = currentPage()) page->deactivate(nullptr, true);
  endCastSession();
  // Released after the page was deactivated, because currentPage answers null without the page
  // controller. A later viewWillDisappear then finds no page to stop again.
  pageViewController.reset();
  visiblePage_.reset();
  if (playlistMenu && playlistMenu->menuWrapper) playlistMenu->menuWrapper->removeFromSuperview();
  playlistMenu.reset();
}

// --- Openers ---

std::shared_ptr<PreviewViewController> PreviewViewController::openFromList(ui::ViewController& opener,
                                                                           std::vector<MediaNodePtr>& nodes,
                                                                           const MediaNodePtr& tapped,
                                                                           bool senderIsOpener) {
  // Works on the caller's own vector, which is shortened for good. Nodes without a page of their
  // own, such as folders, must go before the start index is looked up, as that index counts in the
  // filtered list.
  std::erase_if(nodes, [](const MediaNodePtr& node) { return !isPreviewable(node); });
  if (nodes.empty()) return nullptr;
  const auto& start = tapped ? tapped : nodes.front();
  auto screen = make();
  screen->playlist = nodes;
  // For a folder, a song and a photo with the photo tapped, the folder has gone and the photo is
  // found at index 1. A tapped node that is not in the filtered list falls back to the first item.
  screen->startIndex = static_cast<int>(firstIndexOfNode(nodes, start).value_or(0));
  // No tapped item means that the whole list is to be played: the playlist button shows and
  // viewDidLoad switches list play on.
  screen->showPlaylist = !tapped;
  auto navigation = NavigationController::withRoot(screen);
  navigation->setModalTransitionStyle(ui::ModalTransitionStyle::crossDissolve);
  if (isPad()) {
    if (auto split = opener.splitViewController()) {
      const auto shown = split->viewControllers();
      auto older = shown.empty() ? nullptr : std::dynamic_pointer_cast<ui::NavigationController>(shown.back());
      auto olderScreen = older ? std::dynamic_pointer_cast<PreviewViewController>(older->topViewController()) : nullptr;
      // The older screen gives up its renderer before the new one is shown, so that its late stop
      // cannot hit what the new screen has started.
      if (olderScreen) olderScreen->tearDown();
      std::weak_ptr<ui::SplitViewController> weakSplit = split;
      // The column is hidden after a delay, and everything is looked up again by then: the split
      // view may have gone, or the user may have hidden the column already.
      dispatch::main().after(collapseDelaySeconds, [weakSplit] {
        auto view = weakSplit.lock();
        if (!view || view->displayMode() == ui::SplitDisplayMode::primaryHidden) return;
        ui::View::animate(collapseSeconds, [weakSplit] {
          if (auto collapsing = weakSplit.lock())
            collapsing->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
        });
      });
    }
    opener.showDetailViewController(navigation, senderIsOpener ? std::any(opener.shared_from_this()) : std::any());
  } else {
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    opener.present(navigation, true);
  }
  return screen;
}

// Shows the picked nodes as they are, without the filter of openFromList, always as a modal screen
// with a back button. An empty selection opens nothing and returns null.
std::shared_ptr<PreviewViewController> PreviewViewController::openPicked(ui::ViewController& opener,
                                                                         const std::vector<MediaNodePtr>& nodes) {
  if (nodes.empty()) return nullptr;
  auto screen = make();
  screen->playlist = nodes;
  screen->startIndex = 0;
  screen->isBack = true;
  auto navigation = NavigationController::withRoot(screen);
  navigation->setModalTransitionStyle(ui::ModalTransitionStyle::coverVertical);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  opener.present(navigation, true);
  return screen;
}

std::shared_ptr<PreviewViewController> PreviewViewController::openDemo(ui::ViewController& opener,
                                                                       const MediaNodePtr& node,
                                                                       const SSDPDevicePtr& device) {
  if (!node) return nullptr;
  auto screen = make();
  screen->playlist = {node};
  screen->startIndex = 0;
  // Must be set before the screen is shown, because makePage copies it into the pages as it makes
  // them, the first one while the view loads.
  screen->destinationRender = device;
  auto navigation = opener.navigationController();
  // A tablet with a navigation stack gets the screen pushed and uses the stack's own way back. In
  // the other cases the screen is wrapped in a navigation controller of its own, which supplies
  // the bar and the toolbar.
  if (isPad() && navigation) {
    navigation->push(screen, true);
    return screen;
  }
  auto wrapper = NavigationController::withRoot(screen);
  wrapper->setModalTransitionStyle(ui::ModalTransitionStyle::crossDissolve);
  wrapper->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  opener.present(wrapper, true);
  return screen;
}

// --- Controls ---

void PreviewViewController::buildToolbar() {
  std::weak_ptr<PreviewViewController> weak = self();
  // Makes a toolbar button from a picture name and a member function. The lambda borrows `weak`
  // for the length of this method, while the button's closure keeps a copy. A picture that cannot
  // be found leaves an empty button rather than none, so the row keeps its order.
  const auto item = [&weak](const char* name, void (PreviewViewController::*action)()) {
    return ui::BarButtonItem::withImage(picture(name).value_or(graphics::Image{}), ui::BarButtonItemStyle::plain,
                                        [weak, action](const ui::BarButtonItemPtr&) {
                                          if (auto screen = weak.lock()) ((*screen).*action)();
                                        });
  };
  const auto edge = [] { return ui::BarButtonItem::fixedSpace(isPad() ? kPadToolbarInset : 0); };
  settingsButton = item("TabBar_Settings", &PreviewViewController::showSettings);
  previousButton = item("TabBar_Prev", &PreviewViewController::previousButtonDidTap);
  previousButton->setTintColor(kGrey);
  playOrPauseButton = item("TabBar_Play", &PreviewViewController::togglePlay);
  nextButton = item("TabBar_Next", &PreviewViewController::playNextInList);
  playToButton =
      ui::BarButtonItem::withImage(picture("TabBar_PlayTo").value_or(graphics::Image{}), ui::BarButtonItemStyle::plain,
                                   [weak](const ui::BarButtonItemPtr& sender) {
                                     if (auto screen = weak.lock()) screen->showPlayToSheet(sender);
                                   });
  // The item stays in the row, switched off and clear, because taking it out would let the
  // flexible spaces move the other buttons.
  if (!showSetting) {
    settingsButton->setEnabled(false);
    settingsButton->setTintColor(kClear);
  }
  const auto space = [] { return ui::BarButtonItem::flexibleSpace(); };
  setToolbarItems({edge(), settingsButton, space(), previousButton, space(), playOrPauseButton, space(), nextButton,
                   space(), playToButton, edge()},
                  true);
  buildControlBar();
  buildStatusLines();
}

void PreviewViewController::buildControlBar() {
  const auto& root = view();
  std::weak_ptr<PreviewViewController> weak = self();
  progressView->setTranslatesAutoresizingMaskIntoConstraints(false);
  progressView->setBackgroundColor(kBarBackground);
  // Takes the stored wish rather than a fixed value, since setControlBarHidden may have been
  // called before the bar was built.
  progressView->setHidden(controlBarHidden_);
  root->addSubview(progressView);
  for (const auto& label : {currentTimeLabel_, durationLabel}) {
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setFont(graphics::Font::named(kFont, 14));
    label->setText("00:00");
    label->setTextColor(kLightGrey);
    progressView->addSubview(label);
  }
  progressSlider_->setTranslatesAutoresizingMaskIntoConstraints(false);
  progressSlider_->setTintColor(kAccentColor);
  progressView->addSubview(progressSlider_);
  // `this` is used while the targets are added, within this method; the closures that stay with
  // the slider hold the weak pointer instead.
  const auto on = [this, weak](ui::ControlEvent event, void (PreviewViewController::*action)()) {
    progressSlider_->addTarget(this, event, [weak, action] {
      if (auto screen = weak.lock()) ((*screen).*action)();
    });
  };
  on(ui::ControlEvent::touchDown, &PreviewViewController::sliderDidTouchDown);
  on(ui::ControlEvent::valueChanged, &PreviewViewController::sliderValueChanged);
  // Letting go beside the slider ends a drag just as letting go on it does, so both lead to the
  // seek. A touch that the system cancels gives the seek up instead.
  on(ui::ControlEvent::touchUpInside | ui::ControlEvent::touchUpOutside, &PreviewViewController::sliderDidTouchUp);
  on(ui::ControlEvent::touchCancel, &PreviewViewController::sliderDidTouchCancel);
  volumnButton->setTranslatesAutoresizingMaskIntoConstraints(false);
  volumnButton->setImage(picture("TableView_Volume_Normal"), ui::ControlState::normal);
  volumnButton->setImage(picture("TableView_Volume_Disable"), ui::ControlState::disabled);
  volumnButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->toggleVolumeView();
  });
  progressView->addSubview(volumnButton);
  // The row is a chain from left to right in which the slider has no width of its own and takes
  // what is left. On a view 400 wide with both labels 40 wide that is 400 - 10 - 40 - 12 - 12 - 40
  // - 54 = 232.
  ui::LayoutConstraint::activate({
      ui::pin(progressView, root, LayoutAttribute::left),
      ui::pin(progressView, root, LayoutAttribute::right),
      ui::pin(progressView, LayoutAttribute::bottom, root->bottomLayoutGuide(), LayoutAttribute::top),
      ui::fix(progressView, LayoutAttribute::height, controlBarHeight),
      ui::pin(currentTimeLabel_, progressView, LayoutAttribute::centerY),
      ui::pin(currentTimeLabel_, progressView, LayoutAttribute::left, 10),
      ui::pin(progressSlider_, LayoutAttribute::left, currentTimeLabel_, LayoutAttribute::right, 12),
      ui::pin(progressSlider_, progressView, LayoutAttribute::centerY),
      ui::pin(durationLabel, LayoutAttribute::left, progressSlider_, LayoutAttribute::right, 12),
      ui::pin(durationLabel, progressView, LayoutAttribute::centerY),
      ui::pin(volumnButton, LayoutAttribute::left, durationLabel, LayoutAttribute::right),
      ui::pin(volumnButton, progressView, LayoutAttribute::centerY),
      ui::fix(volumnButton, LayoutAttribute::width, 54),
      ui::fix(volumnButton, LayoutAttribute::height, 44),
      ui::pin(volumnButton, progressView, LayoutAttribute::right),
  });
}

void PreviewViewController::buildStatusLines() {
  const auto& root = view();
  std::weak_ptr<PreviewViewController> weak = self();
  const auto text = hex("0xF0F0F0", kWhite);
  for (const auto& line : {statusView, transcodeView}) {
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    line->setBackgroundColor(kDimmed);
    // Both lines stay hidden until a page reports a status or asks for the transcode switch.
    line->setHidden(true);
    root->addSubview(line);
  }
  statusLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
  statusLabel->setTextColor(text);
  statusLabel->setFont(graphics::Font::named(kFont, 13));
  statusView->addSubview(statusLabel);
  transcodeLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
  transcodeLabel->setTextColor(text);
  transcodeLabel->setFont(graphics::Font::named(kFont, 12));
  transcodeLabel->setNumberOfLines(0);
  transcodeLabel->setText(localizedString("Preview_is_not_correct"));
  transcodeView->addSubview(transcodeLabel);
  transcodeSwitch->setTranslatesAutoresizingMaskIntoConstraints(false);
  transcodeSwitch->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->transcodeSwitchChanged();
  });
  transcodeView->addSubview(transcodeSwitch);
  // The lines take their height from their content: a status text 16 high gives a line of 4 + 16 +
  // 4 = 24. The inequalities keep long text inside the screen's edges, and the second line hangs
  // below the first, so it moves when the first grows. Its label sits left of the centre to leave
  // room for the switch.
  ui::LayoutConstraint::activate({
      ui::pin(statusView, root, LayoutAttribute::left),
      ui::pin(statusView, root, LayoutAttribute::right),
      ui::pin(statusView, LayoutAttribute::top, root->topLayoutGuide(), LayoutAttribute::bottom),
      ui::pin(statusLabel, statusView, LayoutAttribute::centerX),
      ui::pin(statusLabel, statusView, LayoutAttribute::top, 4),
      ui::pin(statusLabel, statusView, LayoutAttribute::bottom, -4),
      ui::pin(statusLabel, statusView, LayoutAttribute::left, 4, LayoutRelation::greaterThanOrEqual),
      ui::pin(statusLabel, statusView, LayoutAttribute::right, -4, LayoutRelation::lessThanOrEqual),
      ui::pin(transcodeView, root, LayoutAttribute::left),
      ui::pin(transcodeView, root, LayoutAttribute::right),
      ui::pin(transcodeView, LayoutAttribute::top, statusView, LayoutAttribute::bottom),
      ui::pin(transcodeLabel, transcodeView, LayoutAttribute::centerX, -28),
      ui::pin(transcodeLabel, transcodeView, LayoutAttribute::centerY),
      ui::pin(transcodeLabel, transcodeView, LayoutAttribute::left, 4, LayoutRelation::greaterThanOrEqual),
      ui::pin(transcodeLabel, transcodeView, LayoutAttribute::right, -40, LayoutRelation::lessThanOrEqual),
      ui::pin(transcodeSwitch, transcodeLabel, LayoutAttribute::centerY),
      ui::pin(transcodeSwitch, LayoutAttribute::left, transcodeLabel, LayoutAttribute::right, 4),
      ui::pin(transcodeSwitch, transcodeView, LayoutAttribute::top, 2),
      ui::pin(transcodeSwitch, transcodeView, LayoutAttribute::bottom, -2),
      ui::pin(transcodeSwitch, transcodeView, LayoutAttribute::right, -4, LayoutRelation::lessThanOrEqual),
  });
}

// The picture shows what a tap will do, so it is the pause sign while list play is on. The button
// may still be missing, as the flag can change before the toolbar is built.
void PreviewViewController::updatePlayButton() {
  if (playOrPauseButton) {
    playOrPauseButton->setImage(picture(listPlaying_ ? "TabBar_Pause" : "TabBar_Play"));
  }
}

// The buttons stop at both ends of the playlist. Of three items, the first has previous grey and
// next on, the middle one has both on, and the last has next grey; a single item has both off.
void PreviewViewController::updatePrevNextButtons() {
  const int index = currentIndex();
  const int last = static_cast<int>(playlist.size()) - 1;
  if (previousButton) {
    previousButton->setEnabled(index != 0);
    previousButton->setTintColor(index != 0 ? kAccentColor : kGrey);
  }
  if (nextButton) {
    nextButton->setEnabled(index != last);
    nextButton->setTintColor(index != last ? kAccentColor : kGrey);
  }
}

void PreviewViewController::previousButtonDidTap() {
  hideVolumeView();
  if (currentIndex() > 0) showPage(currentIndex() - 1);
}

void PreviewViewController::hideVolumeView() {
  if (volumeView) volumeView->hide();
}

void PreviewViewController::updateProgress(std::optional<double> position, std::optional<double> duration) {
  // An absent position leaves the time text and the slider as they stand.
  if (position) {
    currentTimeLabel_->setText(formatPlaybackTime(*position));
    progressSlider_->setValue(*position);
  }
  if (duration) {
    progressSlider_->setValue(0);
    progressSlider_->setMinimumValue(0);
    progressSlider_->setMaximumValue(*duration);
    durationLabel->setText(formatPlaybackTime(*duration));
  }
}

void PreviewViewController::sliderDidTouchDown() {
  // Remembered so that sliderDidTouchUp can tell a mere touch from a real move.
  seekFrom_ = progressSlider_->value();
  if (auto page = currentPage()) page->seekBegan();
}

// While the finger moves, just the time text follows; the page hears of the new position when the
// finger lifts, so the renderer is not sent a seek for every step.
void PreviewViewController::sliderValueChanged() {
  currentTimeLabel_->setText(formatPlaybackTime(progressSlider_->value()));
}

// Touched at 30 and let go at 30, the seek is given up with -1; let go at 95, the page seeks to 95
// seconds. The page gets an answer in either case, because it is waiting since seekBegan.
void PreviewViewController::sliderDidTouchUp() {
  const double value = progressSlider_->value();
  if (auto page = currentPage()) page->seekEnded(value != seekFrom_ ? value : -1.0);
}

// Ends what sliderDidTouchDown began without moving the playback, so the page is not left in the
// middle of a seek.
void PreviewViewController::sliderDidTouchCancel() {
  if (auto page = currentPage()) page->seekEnded(-1.0);
}

void PreviewViewController::updateStatus(const std::string& status) {
  // Pages may report the same text again and again; the log takes it once per change.
  if (statusLabel->text() != status) advancedLogger.info("status line: {}", status);
  statusLabel->setText(status);
  // An empty text takes the transcode line away too, as it hangs below the status line. A new text
  // brings back the status line alone; the page asks for the switch separately through
  // showTranscodeSwitch.
  if (status.empty()) {
    statusView->setHidden(true);
    transcodeView->setHidden(true);
  } else {
    statusView->setHidden(false);
  }
}

void PreviewViewController::transcodeSwitchChanged() {
  // Carries the user's choice for this page and this occasion. It goes to the page directly, and
  // the settings kept by SettingsManager stay as they are.
  Settings choice;
  choice.transcoding = transcodeSwitch->isOn() ? Transcoding::on : Transcoding::off;
  if (auto page = currentPage()) page->applySettings(choice);
}

void PreviewViewController::applySettingsToPage() {
  if (auto page = currentPage()) page->applySettings(std::nullopt);
}

void PreviewViewController::showSettings() {
  hideVolumeView();
  // A tablet's play-to sheet may still be up: the settings come once it has gone.
  const bool sheetUp = isPad() && std::dynamic_pointer_cast<ui::AlertController>(presentedViewController());
  // A picture or video waits, paused, while the settings cover it; a song plays on.
  auto page = currentPage();
  auto node = page ? page->node() : nullptr;
  // togglePlay flips the state, so without the check of `listPlaying_` a video that is already
  // paused would start to play under the settings.
  if (node && node->item && node->item->type() != BAItemType::audioItem && listPlaying_) togglePlay();
  // Covering the screen neither deactivates the page (which would stop its renderer) nor ends a
  // cast session, and uncovering it does not start the page again.
  isKeepRender = true;
  // Kept so that the pages can tell afterwards what the user changed.
  SettingsManager::shared().currentSettings->saveLastValues();
  std::weak_ptr<PreviewViewController> weak = self();
  const auto open = [weak] {
    if (auto screen = weak.lock()) SettingsViewController::present(*screen);
  };
  if (sheetUp) {
    // The settings are opened from the completion, since a controller cannot present another while
    // its sheet is still on the way out.
    dismiss(true, [weak, open] {
      // The sheet going may have brought the screen back on screen, which clears the flag.
      if (auto screen = weak.lock()) screen->isKeepRender = true;
      open();
    });
    return;
  }
  open();
}

// Opens the pop-up for the current page's renderer, or closes it if it is open. The view is made
// on first use and reused until the screen disappears. Without a renderer there is no volume to
// set, and the pop-up stays closed.
void PreviewViewController::toggleVolumeView() {
  if (!volumeView) {
    volumeView = VolumeView::create(view(), volumnButton);
    volumeView->delegate = std::static_pointer_cast<VolumeViewDelegate>(self());
  }
  if (!volumeView->isHidden()) {
    volumeView->hide();
    return;
  }
  auto page = currentPage();
  auto renderer = page ? page->renderer() : nullptr;
  if (!renderer) return;
  volumeView->show(renderer->isLocal());
  showRendererVolume(*renderer);
  volumeView->setEnabled(true);
  // Reset for each opening, so that followRendererVolume logs silence anew if the renderer is not
  // answering.
  volumeWaitsForAnswers_ = false;
  // The volume of a remote renderer can be changed elsewhere and has to be asked for repeatedly;
  // that of this computer is read once, when the pop-up opens.
  if (!renderer->isLocal()) followRendererVolume(renderer);
}

bool PreviewViewController::pageSaysRendererSilent() const {
  auto page = currentPage();
  return page && page->saysRendererSilent();
}

// Copies the renderer's last known volume and mute into the pop-up and asks the renderer for
// nothing new. It needs `volumeView` to exist.
void PreviewViewController::showRendererVolume(BARenderControl& renderer) {
  const int shownBefore = volumeView->value();
  const bool mutedBefore = volumeView->mute;
  // The pop-up works from 0 to 100, so a renderer that reports 130 is shown as 100.
  volumeView->setValue(std::clamp(renderer.volume(), 0, 100));
  const bool muted = renderer.mute();
  volumeView->mute = muted;
  volumeView->muteButton->setSelected(muted);
  // Runs on every round of the polling, hence a log line for changes and not for each answer.
  if (volumeView->value() != shownBefore || muted != mutedBefore) {
    advancedLogger.info("the volume pop-up shows {}{} for {}", volumeView->value(), muted ? ", muted," : "",
                        renderer.name());
  }
}

// One round of a loop: ask for the volume, show it, wait `volumeFollowSeconds`, ask again. There
// is no timer to cancel. The loop ends by itself once the pop-up is closed or the page is on
// another renderer, because `shownFor` then fails and no further round is planned.
void PreviewViewController::followRendererVolume(const BARenderControlPtr& renderer) {
  std::weak_ptr<PreviewViewController> weak = self();
  std::weak_ptr<BARenderControl> asked = renderer;
  // Whether the pop-up still shows for that renderer.
  auto shownFor = [](const std::shared_ptr<PreviewViewController>& screen, const BARenderControlPtr& target) {
    if (!screen || !target || !screen->volumeView || screen->volumeView->isHidden()) return false;
    auto page = screen->currentPage();
    return page && page->renderer() == target;
  };
  const auto followLater = [weak, asked, shownFor] {
    dispatch::main().after(volumeFollowSeconds, [weak, asked, shownFor] {
      auto later = weak.lock();
      auto again = asked.lock();
      if (shownFor(later, again)) later->followRendererVolume(again);
    });
  };
  // Nothing reaches a renderer that does not answer: the pop-up shows its last volume, off, and
  // looks again later without asking it.
  const bool silent = pageSaysRendererSilent();
  volumeView->setEnabled(!silent);
  // Stores the new state and compares it with the old in one step, so the log notes when the
  // silence begins and when it ends, not each round in between.
  if (std::exchange(volumeWaitsForAnswers_, silent) != silent) {
    if (silent) {
      advancedLogger.info("the volume pop-up waits: {} does not answer", renderer->name());
    } else {
      advancedLogger.info("the volume pop-up follows {} again", renderer->name());
    }
  }
  if (silent) {
    followLater();
    return;
  }
  // The next round is planned when the answer has come, so a slow renderer does not collect a pile
  // of open requests from this loop.
  renderer->refreshVolume([weak, asked, shownFor, followLater] {
    auto screen = weak.lock();
    auto target = asked.lock();
    // Time has passed since the question: the pop-up may have closed or the page may have changed
    // its renderer, and an old answer must not be shown for a new one.
    if (!shownFor(screen, target)) return;
    // The renderer fell silent while it was asked: the pop-up goes off now.
    if (screen->pageSaysRendererSilent()) {
      screen->followRendererVolume(target);
      return;
    }
    // A press of plus or minus under way is the user's value.
    if (!screen->volumeView->isPressed()) screen->showRendererVolume(*target);
    followLater();
  });
}

// Called by the pop-up. The renderer is taken from the page at this moment, as a restart may have
// replaced the one the pop-up was opened for. A silent renderer is sent nothing.
void PreviewViewController::volumeDidChange(int value) {
  if (pageSaysRendererSilent()) return;
  auto page = currentPage();
  if (auto renderer = page ? page->renderer() : nullptr) renderer->setVolume(value);
}

void PreviewViewController::muteDidChange(bool isMuted) {
  if (pageSaysRendererSilent()) return;
  auto page = currentPage();
  if (auto renderer = page ? page->renderer() : nullptr) renderer->setMute(isMuted);
}

void PreviewViewController::togglePlaylistMenu() {
  hideVolumeView();
  if (playlistMenu && playlistMenu->isShown == true) {
    hideAndDropPlaylistMenu();
    return;
  }
  // The menu is built on first use and then kept, until it is closed through
  // hideAndDropPlaylistMenu or the screen is torn down.
  if (!playlistMenu) {
    std::vector<std::string> titles;
    // A node without an item still gets an empty title: leaving it out would shift the rows, and
    // the chosen index is used directly as an index into the playlist.
    for (const auto& node : playlist) titles.push_back(node && node->item ? node->item->title() : std::string());
    playlistMenu = DropdownMenu::make(navigationController(), view(), currentIndex(), std::move(titles));
    playlistMenu->didSelectItemAtIndexHandler = [weak = std::weak_ptr(self())](int index) {
      auto screen = weak.lock();
      // Choosing the item that is already showing does nothing, so it is not started over.
      if (screen && index != screen->currentIndex()) screen->showPage(index);
    };
  }
  if (playlistMenu->isShown != true) playlistMenu->showMenu();
}

void PreviewViewController::hideAndDropPlaylistMenu() {
  if (!playlistMenu || playlistMenu->isShown != true) return;
  // Moving the pointer out empties `playlistMenu` at once, so a tap during the closing animation
  // builds a new menu while the old one finishes on its own.
  auto menu = std::move(playlistMenu);
  menu->hideMenu();
  // The menu's own close hides its full-window wrapper only while the menu lives: keep it until
  // the close has run, then take the wrapper out so that it cannot catch touches later.
  dispatch::main().after(menu->dropdownConfig->animationDuration, [menu] {
    if (menu->menuWrapper) menu->menuWrapper->removeFromSuperview();
  });
}

// --- Full screen and rotation ---

void PreviewViewController::setControlBarHidden(bool hidden) {
  // Kept apart from the view's own state, because buildControlBar reads it when it sets the bar
  // up.
  controlBarHidden_ = hidden;
  progressView->setHidden(hidden);
}

// Changes the flag and the picture without telling the page. Pages call this themselves, and a
// call back into them, as togglePlay makes, would have them play or pause again.
void PreviewViewController::setListPlaying(bool listPlaying) {
  listPlaying_ = listPlaying;
  updatePlayButton();
}

void PreviewViewController::setFullScreen(bool fullScreen) {
  fullScreen_ = fullScreen;
  applyFullScreen();
}

void PreviewViewController::setFullScreenAtRest(bool fullScreen) {
  fullScreen_ = fullScreen;
  setFullScreen(fullScreen_, true, true);
}

void PreviewViewController::applyFullScreen() {
  setFullScreen(fullScreen_, true);
}

void PreviewViewController::setFullScreen(bool fullScreen, bool animated, bool keepColumn) {
  hideVolumeView();
  setNeedsStatusBarAppearanceUpdate();
  ui::StatusBar::shared().setHidden(fullScreen_, animated);
  const double alpha = fullScreen ? 0 : 1;
  std::weak_ptr<PreviewViewController> weak = self();
  // A duration of 0 applies the change at once, which a rotation uses so that the bars do not fade
  // while the screen turns.
  ui::View::animate(animated ? fullScreenSeconds : 0, [weak, alpha, fullScreen] {
    auto screen = weak.lock();
    if (!screen) return;
    if (auto navigation = screen->navigationController()) {
      navigation->navigationBar()->setAlpha(alpha);
      navigation->toolbar()->setAlpha(alpha);
    }
    // The lines are made transparent, not hidden, so their own hidden flags survive: a control bar
    // that was hidden before full screen is still hidden after it.
    for (const auto& bar : {screen->progressView, screen->statusView, screen->transcodeView}) bar->setAlpha(alpha);
    // One colour around and behind the picture: the pages draw no background of their own. Out of
    // full screen it is the one the screen was made with.
    screen->view()->setBackgroundColor(fullScreen ? kBlack : graphics::namedColor("Background").value_or(kWhite));
  });
  // The column over the page is the user's: it goes when the page takes the whole window at the
  // user's word, never when the page leaves full screen or refreshes its controls (every next song
  // and every error does). A click on the page while the column shows closes only the column.
  if (fullScreen && !keepColumn) collapseSplitView(fullScreenCollapseDelaySeconds, true);
}

// Does nothing outside a split view. With `checkMode` a column that is already hidden is left
// alone; a rotation passes false, so the hidden mode is set once more whatever mode is reported
// then.
void PreviewViewController::collapseSplitView(double delay, bool checkMode) {
  if (!splitViewController()) return;
  dispatch::main().after(delay, [weak = std::weak_ptr(self()), checkMode] {
    auto screen = weak.lock();
    auto split = screen ? screen->splitViewController() : nullptr;
    if (!split) return;
    if (checkMode && split->displayMode() == ui::SplitDisplayMode::primaryHidden) return;
    split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
  });
}

// Decided by the item the screen was opened with, not by the visible one: a phone screen opened on
// a song stays upright even when a video follows in the list.
ui::InterfaceOrientationMask PreviewViewController::supportedInterfaceOrientations() const {
  if (isPad() || !isAudioAt(startIndex)) return ui::InterfaceOrientationMask::all;
  return ui::InterfaceOrientationMask::portrait;
}

// Uses the same condition as the orientation mask above; change the two together, or they would
// contradict each other.
bool PreviewViewController::shouldAutorotate() const {
  return isPad() || !isAudioAt(startIndex);
}

void PreviewViewController::willRotate(ui::InterfaceOrientation, double) {
  hideVolumeView();
}

void PreviewViewController::willAnimateRotation(ui::InterfaceOrientation, double) {
  // The screen's own flag says whether it is in full screen; a rotation re-applies it at once.
  if (fullScreen_) setFullScreen(true, false);
  // Dropped rather than just closed, so that the next opening builds the menu from the turned
  // view.
  hideAndDropPlaylistMenu();
  collapseSplitView(rotationCollapseDelaySeconds, false);
}

// --- Remote control ---

void PreviewViewController::remoteControlReceived(const ui::RemoteControlEvent& event) {
  if (event.type != ui::EventType::remoteControl) return;
  switch (event.subtype) {
    case ui::EventSubtype::remoteControlPlay:
    case ui::EventSubtype::remoteControlPause:
    case ui::EventSubtype::remoteControlTogglePlayPause:
      togglePlay();
      break;
    // Next and previous go through the same methods as the toolbar buttons, so the ends of the
    // playlist are respected here as well.
    case ui::EventSubtype::remoteControlNextTrack:
      playNextInList();
      break;
    case ui::EventSubtype::remoteControlPreviousTrack:
      previousButtonDidTap();
      break;
    default:
      break;
  }
}

// --- List play ---

void PreviewViewController::togglePlay() {
  hideVolumeView();
  listPlaying_ = !listPlaying_;
  updatePlayButton();
  auto page = currentPage();
  if (!page) return;
  if (listPlaying_) {
    page->playOrPause();
  } else {
    page->pause();
  }
}

void PreviewViewController::playNextInList() {
  hideVolumeView();
  if (currentIndex() < static_cast<int>(playlist.size()) - 1) {
    showPage(currentIndex() + 1);
    return;
  }
  // At the last item the list is over: list play goes off and the button offers to play again.
  // This path does not wrap round; what follows a song that has ended is settled by the play mode
  // in `next`.
  listPlaying_ = false;
  updatePlayButton();
  updatePrevNextButtons();
}

// Decides what follows an item that has ended. A song follows the play mode whether list play is
// on or not; a video or photo leads on only while list play is on. Without list play the bars come
// back first, so that the user has the controls at hand.
void PreviewViewController::playbackDidFinish() {
  if (!listPlaying_) {
    hideVolumeView();
    fullScreen_ = false;
    applyFullScreen();
  }
  auto page = currentPage();
  if (page && typeOf(page->node()) == BAItemType::audioItem) {
    next(SettingsManager::shared().currentSettings->playmode);
  } else if (listPlaying_) {
    playNextInList();
  }
  // Books the time of the item that ended. When the next one streams, followStreamingTime finds no
  // start recorded and begins a new count.
  if (streamingStartDate_) streamingDidStop();
}

// Asks for the index that the play mode puts after the current song. The empty list is sorted out
// first, as it has no index to give; an answer outside the playlist would be ignored by showPage.
void PreviewViewController::next(PlayMode mode) {
  const int count = static_cast<int>(playlist.size());
  if (count == 0) return;
  showPage(RendererListPlay::indexAfterSong(mode, currentIndex(), count));
}

void PreviewViewController::listPlayGoesOnWithoutThePage(const PreviewPage& page) {
  // A network speaker plays the page's song on after the screen is left (a cast session ends with
  // the screen): the rest of the list goes on with it.
  const auto renderer = page.renderer();
  const auto node = page.node();
  if (!renderer || renderer->isLocal() || std::dynamic_pointer_cast<CastRenderer>(renderer)) return;
  // The list is followed by index, so the page's node must really be the one at that place. Nodes
  // are compared by pointer: an equal copy of the item does not count.
  if (!node || typeOf(node) != BAItemType::audioItem || page.pageIndex() < 0 ||
      static_cast<size_t>(page.pageIndex()) >= playlist.size() || playlist[static_cast<size_t>(page.pageIndex())] != node) {
    return;
  }
  // A song the user paused is left as it stands: nothing plays on, so there is no list to follow
  // (and the next screen opened takes the TV over as it always did).
  const auto state = renderer->state();
  // Two conditions must hold: the renderer has this very item, not something another controller
  // gave it since, and it is playing or about to. Paused and stopped songs end the matter here.
  if (!ownitem::holds(renderer.get(), node->item->id()) ||
      (state != BARenderState::playing && state != BARenderState::loading)) {
    return;
  }
  // Nobody else follows the renderer: the page let it go as it was deactivated.
  if (renderer->delegate()) return;
  RendererListPlay::goOn(renderer, playlist, page.pageIndex());
}

// --- Streaming time ---

void PreviewViewController::streamingDidStart() {
  streamingStartDate_ = dispatch::main().now();
  advancedLogger.info("streaming did start");
}

// Can be reached from a page's report, the end of an item, goBack and the destructor. The first to
// come books the time and clears the start, and the later ones return at once.
void PreviewViewController::streamingDidStop() {
  if (!streamingStartDate_) return;
  const double elapsed = dispatch::main().now() - *streamingStartDate_;
  streamingStartDate_.reset();
  auto& settings = SettingsManager::shared();
  // The clock is monotonic; an elapsed time that is not a usable number counts as nothing.
  constexpr double limit = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  // The limit is half the integer range because the full maximum, turned into a double, rounds up
  // to a value that no longer fits back. Fractions are cut off: 12.9 seconds count as 12, and a
  // negative span counts as 0.
  const auto seconds = std::isfinite(elapsed) ? static_cast<int64_t>(std::clamp(elapsed, 0.0, limit)) : 0;
  // The room left is tested by subtraction, since adding first could overflow a signed number. A
  // total that would pass the maximum stays at the maximum.
  if (settings.interstitialAdWatch > std::numeric_limits<int64_t>::max() - seconds) {
    settings.interstitialAdWatch = std::numeric_limits<int64_t>::max();
  } else {
    settings.interstitialAdWatch += seconds;
  }
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kInterstitialAdWatchKey, settings.interstitialAdWatch);
  defaults.synchronize();
  advancedLogger.info("streaming did stop. interstitial Ad watch: {}", settings.interstitialAdWatch);
}

// --- Devices ---

void PreviewViewController::showDeviceNotice(const std::string& key, const std::string& name) {
  std::string text = localizedString(key);
  replaceAll(text, "[DEVICE_NAME]", name);
  // Takes away an earlier notice without animation, so that several devices found in a row replace
  // each other instead of piling up.
  ui::ProgressHUD::hideAllHUDsForView(view(), false);
  auto hud = ui::ProgressHUD::showHUDAddedTo(view(), true);
  hud->setMode(ui::ProgressHUD::Mode::text);
  hud->setDetailsLabelText(text);
  hud->hide(true, deviceNoticeSeconds);
}

void PreviewViewController::deviceWasAdded(const foundation::Notification& notification) {
  // Comes before the check of the object: an open play-to sheet has to be brought up to date even
  // if the notification carries no device to name.
  playToSheetFollowsDevices();
  auto device = std::static_pointer_cast<BADevice>(notification.object);
  if (!device) return;
  showDeviceNotice("device_name_found", device->name());
}

void PreviewViewController::deviceWasRemoved(const foundation::Notification& notification) {
  playToSheetFollowsDevices();
  auto device = std::static_pointer_cast<BADevice>(notification.object);
  if (!device) return;
  auto& model = DataModel::shared();
  // The loss of a device that is not selected changes nothing for the playback and is not
  // announced.
  if (!model.curRendererId || *model.curRendererId != device->id()) return;
  showDeviceNotice("device_name_removed", device->name());
  // The selection moves to this computer before the restart below, because the page reads it there
  // to find its new renderer.
  model.curRendererId = foundation::DeviceInfo::deviceName();
  hideVolumeView();
  if (auto page = currentPage()) page->restart();
  // Playback moved to this computer, whose volume the button sets.
  volumnButton->setEnabled(true);
}

// --- Play-to choice ---

void PreviewViewController::selectRenderer(const std::optional<std::string>& rendererId) {
  auto& model = DataModel::shared();
  if (!rendererId) {
    model.curRendererId = foundation::DeviceInfo::deviceName();
  } else if (firstIndexOfRenderer(model.renderers(), *rendererId)) {
    model.curRendererId = *rendererId;
  }
  // A cast receiver left behind would go on playing; choosing one keeps the session it may share.
  if (!std::dynamic_pointer_cast<CastRenderer>(chosenRenderer())) endCastSession();
  hideVolumeView();
  // Whatever renderer is chosen now may take volume changes again.
  volumnButton->setEnabled(true);
  if (auto page = currentPage()) page->restart();
}

namespace {

// Whether `location` (in `window`) lies over one of the sheet's boxes: its rows or its cancel.
bool overSheet(ui::AlertController& sheet, const ui::View& window, graphics::Point location) {
  for (const ui::ViewPtr& box : {sheet.contentView(), sheet.cancelView()}) {
    // A point is meaningful within its own window alone, so a box that is missing or sits in
    // another window is passed over. The null argument stands for window coordinates.
    if (box && box->rootView() == &window && box->pointInside(box->convertPointFrom(location, nullptr))) return true;
  }
  return false;
}

}  // namespace

// Brings an open play-to sheet up to date after a device came or went. While the pointer rests on
// the sheet the change is put off, as a row could otherwise move under a click. Once the pointer
// leaves, the observer calls this method again and the sheet is replaced.
void PreviewViewController::playToSheetFollowsDevices() {
  auto sheet = std::dynamic_pointer_cast<ui::AlertController>(playToSheet_.lock());
  if (!sheet || presentedViewController() != sheet || sheet->isBeingDismissed() || !sheet->isViewLoaded()) {
    playToWait_.reset();
    return;
  }
  const ui::View* window = sheet->view()->rootView();
  const auto pointer = window ? ui::PointerMovement::lastLocation(*window) : std::nullopt;
  if (pointer && overSheet(*sheet, *window, *pointer)) {
    // One observer is enough however many devices change meanwhile, since the new sheet reads the
    // whole list when it is built.
    if (playToWait_) return;
    std::weak_ptr<PreviewViewController> weak = self();
    playToWait_ = ui::PointerMovement::observe([weak](const ui::View& moved, graphics::Point location) {
      auto screen = weak.lock();
      auto shown = screen ? std::dynamic_pointer_cast<ui::AlertController>(screen->playToSheet_.lock()) : nullptr;
      if (shown && overSheet(*shown, moved, location)) return;
      // Also reached when the sheet has closed in the meantime; the check at the top then drops
      // the observer.
      if (screen) screen->playToSheetFollowsDevices();
    });
    return;
  }
  playToWait_.reset();
  // The sheet's rows are its actions: a new sheet in its place, at once, lists the devices now.
  sheet->dismiss(false);
  showPlayToSheet(playToSender_, false);
}

void PreviewViewController::showPlayToSheet(const ui::BarButtonItemPtr& sender, bool animated) {
  hideVolumeView();
  auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
  sheet->setTintColor(labelColor());
  std::weak_ptr<PreviewViewController> weak = self();
  const auto& chosen = DataModel::shared().curRendererId;

  // The row for this computer is there in every case, so the user can bring the playback back even
  // when no renderer is listed.
  auto phone = ui::AlertAction::make(thisComputerShownName(), ui::AlertActionStyle::defaultStyle,
                                     [weak](const ui::AlertActionPtr&) {
                                       if (auto screen = weak.lock()) screen->selectRenderer(std::nullopt);
                                     });
  phone->setTitleTextColor(isThisComputer(chosen) ? kAccentColor : labelColor());
  sheet->addAction(phone);

  // Each row is bound to the id of the renderer it shows: a renderer that left the registry while
  // the sheet was open only closes the sheet.
  const auto addRow = [&](const BARenderControlPtr& renderer) {
    auto row = ui::AlertAction::make(renderer->name(), ui::AlertActionStyle::defaultStyle,
                                     [weak, id = renderer->id()](const ui::AlertActionPtr&) {
                                       auto screen = weak.lock();
                                       if (screen && firstIndexOfRenderer(DataModel::shared().renderers(), id)) {
                                         screen->selectRenderer(id);
                                       }
                                     });
    row->setTitleTextColor(chosen && *chosen == renderer->id() ? kAccentColor : labelColor());
    sheet->addAction(row);
  };
  const bool audio = isAudioAt(currentIndex());
  // A screen opened for a given device offers that device and this computer, not the full list.
  // The cast receivers are searched first, then the registry; if the device is in neither, its row
  // is left out.
  if (destinationRender) {
    BARenderControlPtr offered = castRendererMatching(destinationRender->uuid());
    if (!offered) {
      const auto renderers = DataModel::shared().renderers();
      if (auto index = firstIndexOfRenderer(renderers, destinationRender->uuid())) offered = renderers[*index];
    }
    if (offered) addRow(offered);
  } else {
    bool added = false;
    for (const auto& renderer : DataModel::shared().renderers()) {
      if (!renderer) continue;
      auto upnp = std::dynamic_pointer_cast<UPnPRenderer>(renderer);
      const auto maker = upnp ? upnp->manufacture() : std::nullopt;
      // Renderers that play sound alone are offered for songs and passed over for videos and
      // photos.
      if (maker && PeerQuirks::matches(PeerRule::soundOnly, *maker) && !audio) continue;
      addRow(renderer);
      added = true;
    }
    // Also true when renderers exist but all of them were passed over. The row then leads to the
    // connection help, which gets openDemo as its way to open a playback screen.
    if (!added) {
      auto check = ui::AlertAction::make(
          localizedString("check_connection"), ui::AlertActionStyle::defaultStyle, [weak](const ui::AlertActionPtr&) {
            if (auto screen = weak.lock()) {
              if (auto navigation = screen->navigationController()) {
                ConnectionViewController::present(*navigation, &PreviewViewController::openDemo);
              }
            }
          });
      check->setTitleTextColor(labelColor());
      sheet->addAction(check);
    }
  }
  auto cancel = ui::AlertAction::make(localizedString("Cancel"), ui::AlertActionStyle::cancel);
  cancel->setTitleTextColor(labelColor());
  sheet->addAction(cancel);
  // A tablet shows an action sheet as a popover, which needs an anchor to point at.
  if (isPad() && sender) sheet->popoverAnchor().barButtonItem = sender;
  // The sheet is held weakly, so a closed one can go away by itself. The button is remembered so
  // that playToSheetFollowsDevices can show the next sheet at the same place.
  playToSheet_ = sheet;
  playToSender_ = sender;
  if (animated) {
    presentClosingSettings(*this, sheet);
  } else {
    present(sheet, false);
  }
}

// --- Leaving ---

void PreviewViewController::goBack() {
  // Dismissing may drop the last other reference to the screen, and the steps below still use its
  // members.
  auto keep = self();
  listPlaying_ = false;
  updatePlayButton();
  dismiss(true);
  ui::Application::shared().setIdleTimerDisabled(false);
  stopObserving();
  if (streamingStartDate_) streamingDidStop();
  auto& settings = SettingsManager::shared();
  const int64_t ratings = settings.ratingTimes;
  if (ratings >= 2) return;
  // The prompt comes at most twice, and the second time has a threshold of its own: with
  // `ratingTimes` at 0 the first count applies, at 1 the second, and from 2 on the method has
  // returned above.
  const int64_t threshold = ratings == 0 ? firstReviewStreams : secondReviewStreams;
  if (settings.streamingTimes < threshold) return;
  // The closure captures nothing of the screen, which may be gone when the delay is over.
  dispatch::main().after(reviewPromptDelaySeconds, [] { requestReviewLater(); });
}

void PreviewViewController::requestReviewLater() {
  auto& settings = SettingsManager::shared();
  // Counted and saved before the prompt is requested, so that the same threshold does not lead to
  // a second request, whatever the user does with the first.
  settings.ratingTimes += 1;
  settings.save();
  services::ReviewPrompt::shared().requestReview();
}
