/*
 * Hosts a table or a grid as its child and passes the node, the filter and selection requests on
 * to it. setNode stores the state, and setDisplayMode builds a new child from that state whenever
 * the form has to change; ensureForm calls it only on a difference. Swaps need a loaded view, so
 * until then the first child's form stands. When the screen follows a server, device notifications
 * and each appearance lead to checkServer, which empties the child or loads the folder again.
 */
#include "app/browse/SelectableViewController.h"

#include <optional>

#include "app/Views/CellStyle.h"
#include "app/browse/ConnectionBanner.h"
#include "app/browse/TableViewController.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/ExceptionManager.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"

namespace {

using Type = MediaItemsRootSourceType;

// An empty result means that nothing is stored for the type, which viewWillAppear treats
// differently from a stored thumbnail form. Other callers fall back to thumbnails.
std::optional<DisplayMode> storedMode(Type type) {
  for (const auto& entry : DisplayModeManager::shared().array) {
    if (entry.rootSourceType == type) return entry.displayMode;
  }
  return std::nullopt;
}

bool onDLNAServer(const MediaNodePtr& node) {
  return node && node->browsing && node->browsing->isDLNAServer();
}

bool isFolder(const MediaNodePtr& node) {
  return node && (node->itemClassMatches("Folder") || node->itemClassMatches("storageFolder"));
}

bool isPhone() {
  return foundation::DeviceInfo::idiom() == foundation::UserInterfaceIdiom::phone;
}

}  // namespace

SelectableViewController::SelectableViewController() = default;

SelectableViewController::~SelectableViewController() {
  // The observers are registered under this object's address. Their callbacks hold only a weak
  // pointer, but the entries themselves would outlive the screen.
  stopObservingServer();
}

// `isTableView` counts only here, while there is no child; later forms come through
// setDisplayMode. The result is null when neither form can be made, so callers check it, and the
// next call tries again.
MediaContainerPtr SelectableViewController::container() {
  if (!contentViewController) {
    contentViewController = makeChild(isTableView ? DisplayMode::list : DisplayMode::thumbnail);
    // Without a grid in this build the list stands in for it.
    if (!contentViewController && !isTableView) contentViewController = makeChild(DisplayMode::list);
    if (!contentViewController) return nullptr;
  }
  return std::dynamic_pointer_cast<MediaContainerProtocol>(contentViewController);
}

// The child of that form, told who hosts it; a grid this build cannot make is logged and null.
ui::ViewControllerPtr SelectableViewController::makeChild(DisplayMode mode) {
  auto storyboard = ui::Storyboard::named("Main");
  auto child = storyboard ? storyboard->instantiateViewController(mode == DisplayMode::list ? tableSceneIdentifier
                                                                                            : gridSceneIdentifier)
                          : nullptr;
  // A missing storyboard, a missing scene and a controller that is no media container all end as
  // null here, since casting a null pointer gives null.
  auto asContainer = std::dynamic_pointer_cast<MediaContainerProtocol>(child);
  if (!asContainer) {
    advancedLogger.info("the media {} is not available in this build", mode == DisplayMode::list ? "list" : "grid");
    return nullptr;
  }
  // self() needs a shared pointer to own this screen already, so a child cannot be made from the
  // constructor.
  asContainer->setContainerViewController(self());
  return child;
}

// Asks the child itself because `displayMode` can differ from it: a folder is shown as a table
// while `displayMode` keeps the thumbnail form for the switch.
bool SelectableViewController::childIsTable() const {
  return std::dynamic_pointer_cast<TableViewController>(contentViewController) != nullptr;
}

void SelectableViewController::showSelectButton() {
  // The button's action holds the screen weakly. The screen owns the navigation item and through
  // it the button, so a strong pointer would keep all of them alive in a cycle.
  navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
      localizedString("Select"), ui::BarButtonItemStyle::plain, [weak = std::weak_ptr(self())](const auto&) {
        if (auto screen = weak.lock()) screen->onSelect();
      }));
}

double SelectableViewController::hideTabBar() {
  auto tabs = tabBarController();
  if (!tabs || !tabs->tabBar()) return 0;
  // Only the alpha changes, so the bar keeps its frame and its height can still be returned.
  tabs->tabBar()->setAlpha(0);
  return tabs->tabBar()->frame().size.height;
}

// --- View ---

void SelectableViewController::loadView() {
  auto root = ui::View::make();
  topView_ = ui::View::make();
  separatorLine_ = ui::View::make();
  contentView_ = ui::View::make();
  thumbnailListLabel_ = ui::Label::make();
  viewStyleChangedButton_ = ui::Button::make();
  viewStyleChangedButton_->addTarget(this, ui::ControlEvent::touchUpInside,
                                     [this](auto&&...) { onViewStyleChanged(); });
  topView_->addSubview(thumbnailListLabel_);
  topView_->addSubview(viewStyleChangedButton_);
  root->addSubview(contentView_);
  root->addSubview(topView_);
  root->addSubview(separatorLine_);
  // Added last, so that it lies over the top bar, whose top edge it shares in the layout.
  banner_ = std::make_unique<ConnectionBanner>();
  root->addSubview(banner_->view());
  setView(root);
}

void SelectableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(assetColor("Background"));
  topView_->setBackgroundColor(assetColor("Background"));
  separatorLine_->setBackgroundColor(assetColor("Separator"));
  // Makes the first child unless an earlier setNode already did. The result is not needed, as the
  // code below uses `contentViewController`.
  container();
  if (rootSourceType != Type::mediaItemsRootSourceType_TV) showSelectButton();
  auto back = graphics::Image::named("Nav_Back");
  auto done = [weak = std::weak_ptr(self())](const auto&) {
    if (auto screen = weak.lock()) screen->onDone();
  };
  navigationItem()->setLeftBarButtonItem(back ? ui::BarButtonItem::withImage(*back, ui::BarButtonItemStyle::plain, done)
                                              : ui::BarButtonItem::withTitle("", ui::BarButtonItemStyle::plain, done));
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(shouldHideNavBar, false);
  if (contentViewController) addChild(contentViewController);

  // Hiding either bar also hides the switch. Without it the child's area starts at the top edge
  // and the stored form is not read here.
  const bool hideBar = shouldHideNavBar || shouldHideTopView;
  if (DisplayModeManager::keepsDisplayMode(rootSourceType) && !hideBar) {
    displayMode = storedMode(rootSourceType).value_or(DisplayMode::thumbnail);
    updateStyleControls();
  } else {
    if (DisplayModeManager::keepsDisplayMode(rootSourceType) && isPhone() &&
        (rootSourceType == Type::mediaItemsRootSourceType_Movie ||
         rootSourceType == Type::mediaItemsRootSourceType_TV)) {
      contentViewBottomOffset = tabBarInset;
    }
    // Comes after the tab bar's inset and cancels it, so at this point the inset remains only when
    // the navigation bar alone is hidden.
    if (shouldHideTopView) contentViewBottomOffset = 0;
    topView_->setHidden(true);
    containerViewConstraint = 0;
  }
  installChildView();
  if (node && node->item) setTitle(node->item->title());
  // The child was installed before this screen gave its content area a frame; the layout pass
  // sizes both.
  view()->setNeedsLayout();
}

void SelectableViewController::installChildView() {
  // Walks a copy of the list, because removing a subview changes the parent's own list during the
  // loop.
  for (auto subview : std::vector<ui::ViewPtr>(contentView_->subviews())) subview->removeFromSuperview();
  if (!contentViewController) return;
  const auto& childView = contentViewController->view();
  childView->setFrame(contentView_->bounds());
  contentView_->addSubview(childView);
}

void SelectableViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  const auto bounds = view()->bounds();
  const double width = bounds.size.width;
  topView_->setFrame({{0, 0}, {width, topBarHeight}});
  separatorLine_->setFrame({{0, topBarHeight}, {width, 1}});
  separatorLine_->setHidden(topView_->isHidden());
  viewStyleChangedButton_->setFrame({{width - topBarHeight, 0}, {topBarHeight, topBarHeight}});
  banner_->view()->setFrame({{0, 0}, {width, ConnectionBanner::height}});
  // At a width of 320 the label is 320 - 44 - 16 = 260 wide and ends at 276, just where the button
  // starts.
  thumbnailListLabel_->setFrame({{16, 0}, {width - topBarHeight - 16, topBarHeight}});
  // With a view 600 high and the top bar shown, the child gets 600 - 44 + 0 = 556. With the bar
  // hidden and room left for the tab bar it gets 600 - 0 - 49 = 551. A view too low for these
  // offsets gives 0, not a negative height.
  const double top = containerViewConstraint;
  const double height = bounds.size.height - top + contentViewBottomOffset;
  contentView_->setFrame({{0, top}, {width, height > 0 ? height : 0}});
  if (contentViewController && contentViewController->isViewLoaded()) {
    contentViewController->view()->setFrame(contentView_->bounds());
  }
}

void SelectableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (followsServer) {
    // Hidden, the screen heard nothing: on a tablet the column slides aside whenever an item opens
    // beside it, on a phone the preview or a deeper folder covers the screen.
    checkServer();
    // Removing first keeps one registration of each kind even if the screen appears twice without
    // disappearing in between.
    stopObservingServer();
    std::weak_ptr<SelectableViewController> weak = self();
    auto& center = foundation::NotificationCenter::defaultCenter();
    using Delivery = foundation::NotificationCenter::Delivery;
    center.addObserver(this, kDeviceAddedNotification, Delivery::mainQueue, [weak](const auto& notification) {
      if (auto screen = weak.lock()) screen->deviceAdded(notification);
    });
    center.addObserver(this, kDeviceRemovedNotification, Delivery::mainQueue, [weak](const auto& notification) {
      if (auto screen = weak.lock()) screen->deviceRemoved(notification);
    });
  }
  // While the followed server is away `node` is null, so the emptied child keeps its form.
  if (DisplayModeManager::keepsDisplayMode(rootSourceType) && node) {
    if (isFolder(node) || onDLNAServer(node)) {
      ensureForm(DisplayMode::list);
    } else {
      // The stored form may have changed while this screen was covered, so it is read again. If
      // list is stored and `displayMode` is thumbnail, the child is swapped and the switch
      // redrawn. With nothing stored, a list goes back to thumbnails. Otherwise the child is only
      // brought in line with `displayMode`.
      const auto stored = storedMode(rootSourceType);
      if (stored && *stored != displayMode) {
        setDisplayMode(*stored);
        updateStyleControls();
      } else if (!stored && displayMode == DisplayMode::list) {
        setDisplayMode(DisplayMode::thumbnail);
        updateStyleControls();
      } else {
        ensureForm(displayMode);
      }
    }
  }
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(shouldHideNavBar, animated);
}

void SelectableViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  stopObservingServer();
}

// --- The folder's server ---

void SelectableViewController::stopObservingServer() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.removeObserver(this, kDeviceAddedNotification);
  center.removeObserver(this, kDeviceRemovedNotification);
}

void SelectableViewController::deviceAdded(const foundation::Notification& notification) {
  if (isFollowed(notification)) checkServer();
}

void SelectableViewController::deviceRemoved(const foundation::Notification& notification) {
  if (isFollowed(notification)) checkServer();
}

// Either way the registry tells whether the server is there now: a notification may be delivered
// after the registry changed again.
bool SelectableViewController::isFollowed(const foundation::Notification& notification) const {
  // Posters send the device as a BADevice.
  auto device = std::static_pointer_cast<BADevice>(notification.object);
  // Compares ids and not pointers, so another object for the same server still matches. Without a
  // followed server no notification does.
  return followed_ && device && device->id() == followed_->id();
}

// `lostNode_` doubles as the mark that the loss is on screen. Only a disagreement between it and
// the registry leads to action, so repeated notifications for the same state change nothing.
void SelectableViewController::checkServer() {
  if (!followed_) return;
  auto registered = DataModel::shared().server(followed_->id());
  if (!registered && !lostNode_) {
    showServerLoss();
  } else if (registered && lostNode_) {
    serverReturned(registered);
  }
}

void SelectableViewController::showServerLoss() {
  auto& exceptions = ExceptionManager::shared();
  exceptions.shouldNetCheck = true;
  exceptions.lastServerName = followed_->name();
  exceptions.lastServerId = followed_->id();
  // The rows go with the server: the child is left with nothing to list or open.
  lostNode_ = node;
  node = nullptr;
  // The child is told directly. This screen's own setNode with a null node would clear
  // `followed_`, and the server's return would then go unnoticed.
  if (auto child = container()) child->setNode(nullptr, mediaFilter, isGroup, rootSourceType);
  if (banner_) banner_->show(ConnectionBanner::lostText(followed_->name()));
}

void SelectableViewController::serverReturned(const BABrowsingPtr& server) {
  // The folder is read again from the server as it is registered now.
  auto folder = lostNode_->item ? MediaNode::make(lostNode_->item, server) : nullptr;
  // Cleared once the folder has been rebuilt from it, even when there was no item to rebuild, so
  // that checkServer can notice the next loss.
  lostNode_.reset();
  if (banner_) banner_->hide();
  auto& exceptions = ExceptionManager::shared();
  // Another server's loss may have been recorded since; the flag is lowered only when the last one
  // recorded is this server's.
  if (exceptions.lastServerId == server->id()) exceptions.shouldNetCheck = false;
  // Goes through the full setNode, which also works out `followed_` again from the new node.
  if (folder) setNode(folder, mediaFilter, isGroup, rootSourceType);
}

void SelectableViewController::updateStyleControls() {
  if (!isViewLoaded()) return;
  const bool list = displayMode == DisplayMode::list;
  // The button carries the picture of the form a tap leads to, while the label names the current
  // one.
  viewStyleChangedButton_->setImage(graphics::Image::named(list ? "TableView_Subm_Thumb" : "TableView_Subm_List"),
                                    ui::ControlState::normal);
  thumbnailListLabel_->setText(localizedString(list ? "List_view" : "Thumbnail_view"));
}

// Swaps the child only when its form differs. A folder is listed whatever the stored form, which
// the switch keeps showing.
void SelectableViewController::ensureForm(DisplayMode mode) {
  if ((mode == DisplayMode::list) == childIsTable()) return;
  // setDisplayMode overwrites `displayMode`, so the old value is kept for a folder. With
  // thumbnails stored, a folder gets a table child while `displayMode` returns to thumbnail. A
  // listed node that is not a folder leaves it at list.
  const auto kept = displayMode;
  setDisplayMode(mode);
  if (mode == DisplayMode::list && isFolder(node)) displayMode = kept;
}

// --- Actions ---

void SelectableViewController::onSelect() {
  // setDisplayMode reads this flag to decide whether a new child must take over the selection.
  isSelecting = true;
  if (auto child = container()) child->beginSelection(navigationItem());
}

void SelectableViewController::onSelectAll() {
  if (auto child = container()) child->selectAll(true);
}

void SelectableViewController::onUnSelectAll() {
  if (auto child = container()) child->selectAll(false);
}

void SelectableViewController::onViewStyleChanged() {
  const auto previous = displayMode;
  const auto mode = previous == DisplayMode::list ? DisplayMode::thumbnail : DisplayMode::list;
  setDisplayMode(mode);
  // setDisplayMode reports no failure, so the child's form shows whether the swap took place. A
  // form is stored only after it did.
  if ((mode == DisplayMode::list) != childIsTable()) {
    // This build could not make that form: the switch keeps showing the current one.
    displayMode = previous;
    return;
  }
  displayMode = mode;
  updateStyleControls();
  // Stored by source type, so other screens of the same source take the form up when they next
  // appear.
  DisplayModeManager::shared().setDisplayMode(rootSourceType, mode);
}

void SelectableViewController::onDone() {
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- MediaContainerProtocol ---

void SelectableViewController::setNode(const MediaNodePtr& newNode, MediaFilter filter, bool group, Type type) {
  node = newNode;
  if (followsServer) {
    // Only a server the registry holds can be seen leaving (the demo's sources never are).
    auto source = node ? node->browsing : nullptr;
    followed_ = source && DataModel::shared().server(source->id()) ? source : nullptr;
  }
  rootSourceType = type;
  // Sources without a stored form, and media-server nodes of any source, get their form from the
  // node. Before the view loads there is nothing to do here, since setDisplayMode would return at
  // once.
  if (!DisplayModeManager::keepsDisplayMode(type) || onDLNAServer(node)) {
    if (isViewLoaded() && node) {
      const bool groupLike = isFolder(node) || node->itemClassMatches("PersonGroup") ||
                             type == Type::mediaItemsRootSourceType_Music_Local ||
                             type == Type::mediaItemsRootSourceType_Music_Hearthbox || onDLNAServer(node);
      ensureForm(groupLike ? DisplayMode::list : DisplayMode::thumbnail);
    }
  } else {
    displayMode = storedMode(type).value_or(DisplayMode::thumbnail);
    updateStyleControls();
  }
  isGroup = group;
  mediaFilter = filter;
  // The upper bound relies on the order in which the enum declares its values: a type placed
  // before that bound joins the visual sources here. The two music types are excluded by name.
  if (isViewLoaded() && node &&
      static_cast<int>(type) <= static_cast<int>(Type::mediaItemsRootSourceType_Photo_Video_Hearthbox) &&
      type != Type::mediaItemsRootSourceType_Music_Local && type != Type::mediaItemsRootSourceType_Music_Hearthbox) {
    if ((type == Type::mediaItemsRootSourceType_Movie || type == Type::mediaItemsRootSourceType_TV) && isPhone()) {
      contentViewBottomOffset = tabBarInset;
      view()->setNeedsLayout();
    }
    if (onDLNAServer(node) || isFolder(node)) {
      ensureForm(DisplayMode::list);
    } else {
      ensureForm(displayMode);
    }
  }
  // A child swapped in by the first ensureForm above was given the previous filter and group flag.
  // This last call gives the current child the complete new state, and makes the first child if
  // there is none yet.
  if (auto child = container()) child->setNode(node, mediaFilter, isGroup, rootSourceType);
}

void SelectableViewController::beginSelection(const ui::NavigationItemPtr& navigationItem) {
  isSelecting = true;
  if (auto child = container()) child->beginSelection(navigationItem);
}

void SelectableViewController::setShowWaiting(bool show) {
  if (auto child = container()) child->setShowWaiting(show);
}

// Does nothing: this screen reaches its own host through `delegate`.
void SelectableViewController::setContainerViewController(const ui::ViewControllerPtr&) {}

void SelectableViewController::selectAll(bool select) {
  if (auto child = container()) child->selectAll(select);
}

void SelectableViewController::setDisplayMode(DisplayMode mode) {
  // Until the view loads there is no content area to put a child in.
  if (!isViewLoaded()) return;
  // Without the new form the current child stays.
  auto next = makeChild(mode);
  if (!next) return;
  // The page is on screen when the user switches forms: the children see it appear and go.
  const bool onScreen = isShown();
  auto old = contentViewController;
  // The old child's departure is completed before the new one arrives: the transition begins, its
  // view and parent link are removed, and then the transition ends.
  if (onScreen && old) old->beginAppearanceTransition(false, false);
  if (old) {
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->removeFromParent();
  }
  if (onScreen && old) old->endAppearanceTransition();
  // Noted before the old child ends its selection and set again below, so the mode survives
  // anything that ending it resets on this screen.
  const bool wasSelecting = isSelecting;
  auto oldChild = std::dynamic_pointer_cast<MediaContainerProtocol>(contentViewController);
  // Read while the old child is still selecting, because the next step cancels its selection.
  const auto kept = oldChild ? oldChild->selectedItems() : std::vector<ui::IndexPath>{};
  if (wasSelecting && oldChild) oldChild->endSelection(true);

  contentViewController = next;
  auto child = std::dynamic_pointer_cast<MediaContainerProtocol>(next);
  // The new child has its node before its view is installed, so it already knows what to show when
  // it appears.
  child->setNode(node, mediaFilter, isGroup, rootSourceType);
  addChild(next);
  if (onScreen) next->beginAppearanceTransition(true, false);
  installChildView();
  if (onScreen) next->endAppearanceTransition();
  displayMode = mode;

  if (wasSelecting) {
    // The selection buttons go on the host's navigation item when there is a host, otherwise on
    // this screen's own.
    auto host = delegate.lock();
    auto item = host ? host->hostNavigationItem() : navigationItem();
    isSelecting = true;
    child->beginSelection(item);
    // The items follow once selection mode is on. Their index paths are handed over unchanged, so
    // the table and the grid must number a node's items alike.
    child->setSelectedItems(kept);
  }
}

// The selection lives in the child, which setDisplayMode asks directly; this screen always reports
// none of its own.
std::vector<ui::IndexPath> SelectableViewController::selectedItems() {
  return {};
}

void SelectableViewController::setSelectedItems(const std::vector<ui::IndexPath>&) {}

void SelectableViewController::endSelection(bool) {}
