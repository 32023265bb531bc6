/*
 * Shows one media server as a set of tabs, each with groups to choose from. `node` is the server's
 * root, its children are the tabs and their children the groups; groupSelectedIndexs keeps the
 * chosen group by tab id. loadServerRoot asks for the root's children, nodeDidLoad then builds the
 * tabs and loads the current one, and that tab's answer comes back through nodeDidLoad to
 * applyGroupSelection, which gives the page its content. While the screen is visible, device
 * notifications keep it in step with the network: serverLost empties it under the banner, and
 * adopt fills it with a server again.
 */
#include "app/browse/HearthboxViewController.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/Views/CellStyle.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/ConnectionBanner.h"
#include "app/browse/GroupChooser.h"
#include "app/browse/SelectableViewController.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/ExceptionManager.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/Text.h"
#include "platform/services/Analytics.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Storyboard.h"

namespace {

using Type = MediaItemsRootSourceType;
using foundation::NotificationCenter;
using ui::LayoutAttribute;

// Tab indexes at or above this (the platform's "not found" among them) are read as the first tab.
constexpr int kIndexLimit = 100;
// On a phone the pages from the fifth tab on sit under the "More" list, which brings its own bar.
constexpr int kFirstMoreTab = 4;
constexpr size_t kTabsThatFit = 5;

std::string titleOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->title() : std::string();
}
// A null node or one without an item gives an empty id, so callers can compare ids and look them
// up without testing first. The id of a tab is its key in groupSelectedIndexs.
std::string idOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->id() : std::string();
}

bool hasDisplayMode(Type type) {
  return DisplayModeManager::keepsDisplayMode(type);
}

struct TabIcons {
  const char* image;
  const char* selected;
};

// By plain substring of the lower-cased title, first match wins; anything else is a photo tab.
TabIcons iconsFor(const std::string& title) {
  const std::string lower = foundation::toLowerAscii(title);
  auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };
  // The order decides for titles that hold several of the words: "Music Videos" gets the music
  // icons because this test comes first.
  if (has("music") || has("audio")) return {"NewTab_Music_Normal", "NewTab_Music_Selected"};
  if (has("video")) return {"NewTab_Video_Normal", "NewTab_Video_Selected"};
  if (has("movie")) return {"NewTab_Movie_Normal", "NewTab_Movie_Selected"};
  return {"NewTab_Photos_Normal", "NewTab_Photos_Selected"};
}

}  // namespace

void HearthboxViewController::registerSegues(const std::string& storyboard) {
  BMTabBarController::registerScene(storyboard);
  ui::Storyboard::registerSegue(storyboard, sceneIdentifier,
                                {BMTabBarController::segueIdentifier, BMTabBarController::sceneIdentifier,
                                 ui::SegueKind::embed, 0, [](ui::ViewController& source) -> ui::ViewPtr {
                                   // The closure tells the segue which view receives the tab
                                   // selector. It runs from performEmbedSegues in viewDidLoad, so
                                   // loadView must have filled bmTabControllerContainer by then;
                                   // for another kind of source it gives null.
                                   auto* library = dynamic_cast<HearthboxViewController*>(&source);
                                   return library ? library->bmTabControllerContainer.lock() : nullptr;
                                 }});
}

HearthboxViewController::HearthboxViewController() = default;

HearthboxViewController::~HearthboxViewController() {
  stopObservingDevices();
}

// --- Current tab ---

int HearthboxViewController::currentIndex() const {
  auto tabs = tabController.lock();
  if (!tabs) return 0;
  const int index = tabs->selectedIndex();
  // The result is never negative, which lets callers cast it to size_t. It can still lie past the
  // last tab, so each caller checks it against its own list.
  return index < 0 || index >= kIndexLimit ? 0 : index;
}

MediaNodePtr HearthboxViewController::currentTabNode() const {
  if (!node) return nullptr;
  const auto index = static_cast<size_t>(currentIndex());
  return index < node->children.size() ? node->children[index] : nullptr;
}

MediaContainerPtr HearthboxViewController::currentContainer() {
  auto tabs = tabController.lock();
  if (!tabs) return nullptr;
  const auto& pages = tabs->viewControllers();
  const auto index = static_cast<size_t>(currentIndex());
  if (index >= pages.size()) return nullptr;
  const auto& page = pages[index];
  // A page that a "More" list wrapped shows its first child: that one is the container.
  const auto children = page->children();
  // This is more than a lookup: for a wrapped page it empties the page's view and puts the first
  // child's view in its place on every call. A page with fewer than two children, or a tab without
  // an entry in groupSelectedIndexs, is taken as it is.
  if (children.size() >= 2 && groupSelectedIndexs.contains(idOf(currentTabNode()))) {
    for (const auto& subview : page->view()->subviews()) subview->removeFromSuperview();
    const auto& first = children.front();
    first->view()->setFrame(page->view()->frame());
    page->view()->addSubview(first->view());
    return std::dynamic_pointer_cast<MediaContainerProtocol>(first);
  }
  return std::dynamic_pointer_cast<MediaContainerProtocol>(page);
}

// The type comes from the selector's entries, not from the node, so it is "Others" until buildTabs
// has supplied them. An entry without a type counts as "Others" too.
MediaItemsRootSourceType HearthboxViewController::currentRootSourceType() const {
  if (!node || node->children.empty() || !bMTabBarController) return Type::mediaItemsRootSourceType_Others;
  const auto entries = bMTabBarController->getItems();
  const auto index = static_cast<size_t>(currentIndex());
  if (index >= entries.size()) return Type::mediaItemsRootSourceType_Others;
  return entries[index].type.value_or(Type::mediaItemsRootSourceType_Others);
}

bool HearthboxViewController::isTabListOpen() const {
  return scene_.isTabListOpen();
}

// --- Scene ---

void HearthboxViewController::loadView() {
  // The banner has to exist before the scene is built, since its view is handed to build as one of
  // the root's views; the constraints below need both in the same tree.
  banner_ = std::make_unique<ConnectionBanner>();
  const auto& banner = banner_->view();
  banner->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto root = scene_.build(true, {banner});

  const auto& top = root->topLayoutGuide();
  ui::LayoutConstraint::activate({
      // The banner lies over the tab line and the top of the pages; the spinner below stays seen.
      ui::pin(banner, LayoutAttribute::top, top, LayoutAttribute::bottom),
      ui::pin(banner, root, LayoutAttribute::left),
      ui::pin(banner, root, LayoutAttribute::right),
      ui::fix(banner, LayoutAttribute::height, bannerHeight),
  });

  auto styleSwitch = scene_.styleSwitch.lock();
  styleSwitch->addTarget(this, ui::ControlEvent::touchUpInside, [this](auto&&...) { onViewStyleChanged(); });

  // From here on the scene's views are copied into the screen's own fields. Those that other
  // methods lock are weak and stay valid through the view tree that setView hands over at the end.
  filterBar = scene_.filterBar;
  filterBarSeparatorLine = scene_.filterSeparator;
  filterTitle = scene_.filterTitle;
  navSelectedImage = scene_.filterArrow;
  containerView = scene_.pages;
  hbxAdvContainerView = scene_.advert;
  netCheckView = banner;
  netCheckImage = banner_->image();
  netCheckLabel = banner_->label();
  bmTabBar = scene_.tabLine;
  bmTabControllerContainer = scene_.tabList;
  currentMediaTitleLabel = scene_.tabTitle;
  currentImageView = scene_.tabIcon;
  viewStyleChangedButton = styleSwitch;
  containerViewConstraint = scene_.pagesTop;
  bottomSeparatorLine = scene_.tabLineSeparator;
  setView(root);
}

void HearthboxViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  scene_.paint(*view());
  // The closures given to views and buttons hold the screen weakly: the screen owns those views,
  // and strong captures would keep it alive through them.
  std::weak_ptr<HearthboxViewController> weak = self();
  scene_.listenToTaps(
      [weak] {
        if (auto library = weak.lock()) library->onFilter();
      },
      [weak] {
        if (auto library = weak.lock()) library->onShowTabBarController();
      });

  putSelectButton();
  if (isPad()) {
    putLibraryMenuButton(*navigationItem(), [weak] {
      if (auto library = weak.lock()) library->onMenu();
    });
  }
  navigationItem()->setBackBarButtonItem(ui::BarButtonItem::withTitle("", ui::BarButtonItemStyle::plain, nullptr));
  setTitle(localizedString("play_from_pc_nas"));

  // Runs prepareForSegue, which stores the tab selector and sets its delegate. It must come before
  // loadServerRoot, because the tabs built from the answer are entered in that selector.
  ui::performEmbedSegues(self());
  scene_.hideUntilTabs();
  // The spinner stays until nodeDidLoad hears from the first tab, or finds that the root failed to
  // load or has no children.
  showHUD(*this);

  auto& model = DataModel::shared();
  // The server chosen earlier wins; without one the first in the registry is opened.
  if (auto selected = model.selectedServer()) {
    node = model.rootNode(selected);
  } else if (auto servers = model.servers(); !servers.empty()) {
    node = model.rootNode(servers.front());
  }
  // With no server there is nothing to load yet; deviceAdded or a later viewWillAppear can adopt
  // one.
  if (!node) return;
  loadServerRoot();

  // The event is logged only for users who joined the improvement programme.
  if (SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram) {
    const bool hearthbox = node->browsing && node->browsing->isHearthbox();
    services::Analytics::shared().logEvent("screen_view",
                                           {{"screen_name", hearthbox ? "HBXLibrary" : "ServerLibrary"}});
    advancedLogger.info("log event {}", hearthbox ? "GAScreen.hbxLibrary" : "GAScreen.serverLibrary");
  }
}

void HearthboxViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  scene_.layout(*view(), tabController.lock(), hbxAdvController);
}

void HearthboxViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (!isPad()) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
  }

  auto& model = DataModel::shared();
  auto& exceptions = ExceptionManager::shared();
  // The cases are tried in order: no server at all, a server on show, a lost server that has
  // returned, and last a screen with no server of its own while others are present. The first
  // passes the loss flag through unchanged, but updateConnectionBanner forgets the last server's
  // name and id, so lostServerBack finds nothing after it.
  if (model.servers().empty()) {
    updateConnectionBanner(exceptions.shouldNetCheck, true);
  } else if (node) {
    // A loss is about the server shown; one that is shown is registered (else it is let go below).
    updateConnectionBanner(false, false);
  } else if (auto returned = lostServerBack()) {
    // The lost server came back while the screen was away: as if its return had been seen here.
    updateConnectionBanner(false, false);
    // lostServerBack reads the loss flag that the banner update clears, so the server is looked up
    // in the condition, before both steps.
    adopt(returned);
  } else {
    // The banner returns only if a loss is recorded together with the id of the server; otherwise
    // it is hidden.
    updateConnectionBanner(exceptions.shouldNetCheck && !exceptions.lastServerId.empty(), false);
  }
  // The shown server may have left while the screen was away, its removal unheard: on a tablet
  // the column slides aside whenever an item opens beside it, on a phone a folder or the preview
  // covers the screen. It is let go now as if it had been seen leaving, rather than leaving its
  // tabs in place to open empty folders under the banner.
  if (node && node->browsing && !model.server(node->browsing->id())) serverLost();
  // What happened while the screen was away has been caught up with above; from here on arrivals
  // and departures are heard as notifications.
  observeDevices();

  if (!adoptStoredDisplayMode(currentRootSourceType(), displayMode)) return;
  updateViewStyleButton();
  // Besides the node, this hands the page the stored display mode, which may have been changed on
  // another screen.
  applyGroupSelection();
}

void HearthboxViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  stopObservingDevices();
  // A drop-down goes with its screen: in a tablet's column sliding away, an open one would leave
  // its shadow over the page and come back open with the column.
  scene_.closeTabList();
  toggleGroupSegment(true);
}

void HearthboxViewController::prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) {
  ui::ViewController::prepareForSegue(segue, sender);
  // The base class passes other segues here too; only the embedded tab selector is of interest.
  if (segue.identifier() != BMTabBarController::segueIdentifier) return;
  if (auto selector = std::dynamic_pointer_cast<BMTabBarController>(segue.destination())) {
    bMTabBarController = selector;
    selector->delegate = self();
  }
}

// --- Loading ---

void HearthboxViewController::loadServerRoot() {
  auto& model = DataModel::shared();
  // With no node the model's selection is cleared, and the title below goes with it.
  model.setSelectedServer(node ? node->browsing : nullptr);
  auto selected = model.selectedServer();
  setTitle(selected ? std::optional<std::string>(selected->name()) : std::nullopt);
  if (!node) return;
  std::weak_ptr<HearthboxViewController> weak = self();
  // The callback is set before loadChildren, so an answer that comes at once is not missed. It
  // captures the screen weakly because the screen holds the node that stores it.
  node->callback = [weak](const MediaNodePtr& reported, const MediaChangedPtr&) {
    if (auto library = weak.lock()) library->nodeDidLoad(reported);
  };
  node->loadChildren(0);
}

void HearthboxViewController::nodeDidLoad(const MediaNodePtr& reported) {
  // An answer may arrive after resetServer has let the server go; it is dropped here.
  if (!node) return;
  // The root and the tabs report to this same method and are told apart by id. An id other than
  // the root's means a tab has loaded, so its chosen group can be shown.
  if (idOf(reported) != idOf(node)) {
    ui::ProgressHUD::hideAllHUDsForView(view(), true);
    applyGroupSelection();
    return;
  }
  // A root that failed or came back empty only takes the spinner away; tabs already on show stay.
  if (!node->isLoaded || node->children.empty()) {
    ui::ProgressHUD::hideAllHUDsForView(view(), true);
    return;
  }
  // Every tab starts on its first group, also after a reload.
  for (const auto& tab : node->children) groupSelectedIndexs[idOf(tab)] = 0;
  // The group entries come first because applyGroupSelection does nothing for a tab without one.
  // The tabs are built before loading because the current tab is read from the tab controller.
  buildTabs();
  loadCurrentTab();
}

ui::ViewControllerPtr HearthboxViewController::makeTabContainer(const std::string& itemClass, int index) {
  auto storyboard = ui::Storyboard::named("Main");
  auto page =
      storyboard
          ? storyboard->instantiateViewController<SelectableViewController>(SelectableViewController::sceneIdentifier)
          : nullptr;
  if (!page) return nullptr;
  page->delegate = self();
  const bool dlna = node && node->browsing && node->browsing->isDLNAServer();
  // Index 4, the fifth tab, is the first that counts, and only on a phone.
  const bool moreTab = !isPad() && index >= kFirstMoreTab;
  // Exact and case-sensitive: only the lower-case class words count.
  if (itemClass == "music" || dlna) {
    page->isTableView = true;
    if (moreTab) page->shouldHideNavBar = true;
  } else if (itemClass == "slideshows") {
    page->isTableView = false;
    if (moreTab) page->shouldHideNavBar = true;
  } else {
    page->isTableView = false;
    // Here the number of tabs matters as well: with five, the one at index 4 keeps its bar; with
    // six, it hides it.
    if (moreTab && node && node->children.size() > kTabsThatFit) page->shouldHideNavBar = true;
  }
  return page;
}

void HearthboxViewController::buildTabs() {
  if (!node || !node->isLoaded) return;
  std::vector<ui::ViewControllerPtr> pages;
  std::vector<BMTableViewCell::BMTableViewCellItems> entries;
  for (size_t i = 0; i < node->children.size(); ++i) {
    const auto& tab = node->children[i];
    auto page = makeTabContainer(tab->item->itemClass().value_or(""), static_cast<int>(i));
    if (!page) {
      // One page that cannot be made gives up the whole build. The pages so far are only in local
      // lists, so what is on screen does not change.
      advancedLogger.info("the media pages are not available in this build");
      return;
    }
    const auto title = titleOf(tab);
    page->setTitle(title);
    const auto icons = iconsFor(title);
    auto image = graphics::Image::named(icons.image);
    auto selected = graphics::Image::named(icons.selected);
    page->tabBarItem() = ui::TabBarItem{title, image, selected, 0};
    // Pages and entries grow together in the order of node->children, so one index serves all
    // three lists. currentTabNode, currentContainer, currentRootSourceType and tabBarDidSelect
    // rely on this.
    pages.push_back(page);
    entries.push_back({image, selected, title, Type::mediaItemsRootSourceType_Photo_Video_Hearthbox});
  }
  if (entries.empty()) return;

  if (!scene_.showTabs(*this, tabController, std::move(pages), std::move(entries), bMTabBarController, self())) return;
  if (bMTabBarController) bMTabBarController->currentSelectedIndex = 0;
  // Read only after showTabs, because the type depends on the tab controller's index and the
  // selector's entries.
  const auto type = currentRootSourceType();
  viewStyleChangedButton.lock()->setHidden(!hasDisplayMode(type));
  displayMode = storedDisplayMode();
  updateViewStyleButton();
}

void HearthboxViewController::loadCurrentTab() {
  auto tab = currentTabNode();
  if (!tab) {
    ui::ProgressHUD::hideAllHUDsForView(view(), true);
    return;
  }
  std::weak_ptr<HearthboxViewController> weak = self();
  // Reports to nodeDidLoad like the root; as the tab's id differs from the root's, the answer ends
  // in applyGroupSelection.
  tab->callback = [weak](const MediaNodePtr& reported, const MediaChangedPtr&) {
    if (auto library = weak.lock()) library->nodeDidLoad(reported);
  };
  tab->loadChildren(0);
}

DisplayMode HearthboxViewController::storedDisplayMode() const {
  return DisplayModeManager::shared().displayMode(currentRootSourceType());
}

void HearthboxViewController::updateViewStyleButton() {
  scene_.showStyleSwitchFor(displayMode);
}

void HearthboxViewController::putSelectButton() {
  std::weak_ptr<HearthboxViewController> weak = self();
  navigationItem()->setRightBarButtonItem(
      ui::BarButtonItem::withTitle(localizedString("Select"), ui::BarButtonItemStyle::plain, [weak](const auto&) {
        if (auto library = weak.lock()) library->onSelect();
      }));
}

void HearthboxViewController::setContainerTop(double constant) {
  if (auto constraint = containerViewConstraint.lock()) constraint->setConstant(constant);
  view()->setNeedsLayout();
}

void HearthboxViewController::setStyleButtonHiddenFor(const MediaNodePtr& group) {
  auto styleSwitch = viewStyleChangedButton.lock();
  if (!styleSwitch) return;
  // A type that keeps no display mode hides the switch for good; for the others it depends on the
  // group, and lists of folders go without it. `group` must not be null.
  if (!hasDisplayMode(currentRootSourceType())) {
    styleSwitch->setHidden(true);
    return;
  }
  styleSwitch->setHidden(group->itemClassMatches("Folder") || group->itemClassMatches("storageFolder"));
}

// --- Groups ---

void HearthboxViewController::applyGroupSelection() {
  if (!node) return;
  auto tab = currentTabNode();
  if (!tab) return;
  auto found = groupSelectedIndexs.find(idOf(tab));
  // Entries are made when the root has loaded, so a call before that, for instance from
  // viewWillAppear, changes nothing.
  if (found == groupSelectedIndexs.end()) return;
  auto filter = filterBar.lock();
  const int chosen = found->second;
  // A tab without children ends here even with the starting index 0. The filter bar goes, and only
  // a slide show tab is still given to its page, at full height and without the Select button.
  if (chosen < 0 || static_cast<size_t>(chosen) >= tab->children.size()) {
    filter->setHidden(true);
    if (!tab->itemClassMatches("SlideShows")) return;
    navigationItem()->setRightBarButtonItem(nullptr);
    setContainerTop(0);
    if (auto container = currentContainer()) {
      container->setNode(tab, MediaFilter::all, false, currentRootSourceType());
    }
    return;
  }

  const auto& group = tab->children[static_cast<size_t>(chosen)];
  const bool timeline = group->itemClassMatches("Timeline");
  setStyleButtonHiddenFor(group);

  MediaNodePtr shown;
  // If the chosen child is not a container, the tab holds its media directly and is shown as a
  // whole, as the tabs of a DLNA server are. Otherwise the group itself is shown, and the page
  // moves down to make room for the filter bar.
  if (group->item->type() != BAItemType::container || (node->browsing && node->browsing->isDLNAServer())) {
    shown = tab;
    filter->setHidden(true);
    setContainerTop(0);
  } else {
    shown = group;
    filter->setHidden(false);
    setContainerTop(pagesBelowFilterBar);
  }

  // Selecting is offered for media or a group of media; any other container, such as a list of
  // folders, has the button removed. It is put back here because an earlier group may have taken
  // it away.
  if (shown->item->type() != BAItemType::container || shown->isGroup()) {
    putSelectButton();
  } else {
    navigationItem()->setRightBarButtonItem(nullptr);
  }
  filterTitle.lock()->setText(titleOf(shown));

  auto container = currentContainer();
  const auto type = currentRootSourceType();
  if (auto page = std::dynamic_pointer_cast<SelectableViewController>(container); page && hasDisplayMode(type)) {
    const auto stored = DisplayModeManager::shared().displayMode(type);
    // The page gets its mode before setNode below, so that it presents the new content in that
    // mode from the start.
    page->displayMode = stored;
    displayMode = stored;
    updateViewStyleButton();
  }
  if (container) container->setNode(shown, MediaFilter::all, timeline, type);
}

// An open chooser is closed whatever `closeOnly` says; a closed one opens only if `closeOnly` is
// false. Callers can therefore pass true at any time to make sure it is shut.
void HearthboxViewController::toggleGroupSegment(bool closeOnly) {
  auto filter = filterBar.lock();
  if (auto chooser = groupSegment.lock()) {
    chooser->removeFromSuperview();
    if (auto dimming = tapView.lock()) dimming->removeFromSuperview();
    // Cleared by hand so that the next call sees the chooser as closed even if something still
    // holds the control.
    groupSegment.reset();
    tapView.reset();
    // Closing brings the filter bar back without asking whether the tab needs one. Callers that
    // want it hidden must hide it after this call.
    filter->setHidden(false);
    return;
  }
  if (closeOnly || !node) return;
  auto tab = currentTabNode();
  if (!tab) return;

  filter->setHidden(true);
  std::vector<std::string> titles;
  for (const auto& child : tab->children) titles.push_back(titleOf(child));
  if (titles.empty()) return;

  // Marks the group now on show; the chooser does not report this as a choice.
  std::optional<int> selected;
  if (auto found = groupSelectedIndexs.find(idOf(tab)); found != groupSelectedIndexs.end()) selected = found->second;
  std::weak_ptr<HearthboxViewController> weak = self();
  auto shown = showGroupChooser(
      *view(), std::move(titles), filter->frame().size.width, groupChooserHeight, selected,
      [weak](int chosen) {
        if (auto library = weak.lock()) library->groupDidSelect(chosen);
      },
      [weak] {
        if (auto library = weak.lock()) library->onTap();
      });
  groupSegment = shown.segments;
  tapView = shown.dimming;
}

void HearthboxViewController::groupDidSelect(int index) {
  // The chooser is closed first, since that shows the filter bar again; applyGroupSelection at the
  // end then decides whether the bar stays.
  toggleGroupSegment(true);
  if (node) {
    auto tab = currentTabNode();
    if (!tab) return;
    // Stored under the tab's id, so each tab keeps its own group when the user moves between tabs.
    groupSelectedIndexs[idOf(tab)] = index;
    if (index >= 0 && static_cast<size_t>(index) < tab->children.size()) {
      filterTitle.lock()->setText(titleOf(tab->children[static_cast<size_t>(index)]));
    }
  }
  applyGroupSelection();
}

// --- Tab list ---

void HearthboxViewController::showTabList(bool close) {
  scene_.slideTabList(*view(), !close);
}

void HearthboxViewController::tabBarDidClose() {
  showTabList(true);
}

void HearthboxViewController::tabBarDidSelect(int index) {
  // The list closes even when the current tab was picked again; the check below then stops before
  // anything is reloaded.
  scene_.closeTabList();
  auto tabs = tabController.lock();
  if (!tabs || index == tabs->selectedIndex()) return;
  if (!node || index < 0 || static_cast<size_t>(index) >= node->children.size()) return;
  // The title and icon of the tab line are set here by hand, from the same index in the node's
  // children and the selector's entries.
  currentMediaTitleLabel.lock()->setText(titleOf(node->children[static_cast<size_t>(index)]));
  if (bMTabBarController) {
    const auto entries = bMTabBarController->getItems();
    if (static_cast<size_t>(index) < entries.size()) currentImageView.lock()->setImage(entries[index].selectedImage);
  }
  // The index must change before loadCurrentTab, which finds its tab through it.
  tabs->setSelectedIndex(index);
  // An open chooser lists the groups of the tab just left, so it has to go.
  toggleGroupSegment(true);
  loadCurrentTab();

  // The switch stays hidden until the group is known. If the tab already has its children it is
  // settled below; otherwise applyGroupSelection does it when they arrive.
  viewStyleChangedButton.lock()->setHidden(true);
  auto tab = currentTabNode();
  if (!tab || !hasDisplayMode(currentRootSourceType())) return;
  auto found = groupSelectedIndexs.find(idOf(tab));
  if (found != groupSelectedIndexs.end() && found->second >= 0 &&
      static_cast<size_t>(found->second) < tab->children.size()) {
    setStyleButtonHiddenFor(tab->children[static_cast<size_t>(found->second)]);
  }
}

void HearthboxViewController::tabBarControllerDidSelect(ui::TabBarController&, const ui::ViewControllerPtr&) {
  toggleGroupSegment(true);
  // Comes after toggleGroupSegment, which may just have shown the bar again. It stays away until
  // the tab has answered and applyGroupSelection knows whether there are groups to filter by.
  filterBar.lock()->setHidden(true);
  loadCurrentTab();
}

// --- Actions ---

void HearthboxViewController::onFilter() {
  // While the tab list is open, a tap here only closes it; onViewStyleChanged and onSelect follow
  // the same rule.
  if (isTabListOpen()) return showTabList(true);
  toggleGroupSegment(false);
}

void HearthboxViewController::onGroup() {
  toggleGroupSegment(false);
}

void HearthboxViewController::onTap() {
  toggleGroupSegment(true);
}

void HearthboxViewController::onShowTabBarController() {
  showTabList(false);
}

void HearthboxViewController::onViewStyleChanged() {
  if (isTabListOpen()) return showTabList(true);
  displayMode = displayMode == DisplayMode::list ? DisplayMode::thumbnail : DisplayMode::list;
  updateViewStyleButton();
  // Stored by source type, so applyGroupSelection finds the same mode when it next fills a page.
  // The page on show is told directly below, without loading its node again.
  DisplayModeManager::shared().setDisplayMode(currentRootSourceType(), displayMode);
  if (auto container = currentContainer()) container->setDisplayMode(displayMode);
}

void HearthboxViewController::onSelect() {
  if (isTabListOpen()) return showTabList(true);
  if (auto container = currentContainer()) container->beginSelection(navigationItem());
}

void HearthboxViewController::onMenu() {
  leaveLibrary(*this);
}

// --- Selection ---

void HearthboxViewController::selectionDidChange() {}

ui::NavigationItemPtr HearthboxViewController::hostNavigationItem() {
  return navigationItem();
}

// --- Connection banner ---

void HearthboxViewController::updateConnectionBanner(bool lost, bool noServer) {
  auto& exceptions = ExceptionManager::shared();
  // The flag is kept in the shared manager even if there is no banner yet, so that it outlives
  // this screen; lostServerBack depends on it.
  exceptions.shouldNetCheck = lost;
  if (!banner_) return;
  if (!lost && !noServer) {
    banner_->hide();
    return;
  }
  // Having no server at all outranks the loss of one. Forgetting the name and id means that no
  // particular server is waited for any more.
  if (noServer) {
    exceptions.lastServerName.clear();
    exceptions.lastServerId.clear();
    banner_->show(ConnectionBanner::noServerText());
    return;
  }
  // The shown server is the one lost; with none shown, the loss is still that of the last one.
  if (node && node->browsing) {
    exceptions.lastServerName = node->browsing->name();
    exceptions.lastServerId = node->browsing->id();
  }
  banner_->show(ConnectionBanner::lostText(exceptions.lastServerName));
}

BABrowsingPtr HearthboxViewController::lostServerBack() const {
  const auto& exceptions = ExceptionManager::shared();
  // Both a recorded loss and a remembered id are needed; the model then gives the server only if
  // it is registered again.
  if (!exceptions.shouldNetCheck || exceptions.lastServerId.empty()) return nullptr;
  return DataModel::shared().server(exceptions.lastServerId);
}

void HearthboxViewController::adopt(const BABrowsingPtr& server) {
  // The node is set first because loadServerRoot takes the server, the title and the children from
  // it.
  node = DataModel::shared().rootNode(server);
  loadServerRoot();
}

void HearthboxViewController::observeDevices() {
  // Removing the old observers first keeps repeated appearances from registering twice, which
  // would handle each notification more than once.
  stopObservingDevices();
  std::weak_ptr<HearthboxViewController> weak = self();
  auto& center = NotificationCenter::defaultCenter();
  addedObserver_ = center.addObserver(this, kDeviceAddedNotification, NotificationCenter::Delivery::mainQueue,
                                      [weak](const foundation::Notification& notification) {
                                        if (auto library = weak.lock()) library->deviceAdded(notification);
                                      });
  removedObserver_ = center.addObserver(this, kDeviceRemovedNotification, NotificationCenter::Delivery::mainQueue,
                                        [weak](const foundation::Notification& notification) {
                                          if (auto library = weak.lock()) library->deviceRemoved(notification);
                                        });
}

void HearthboxViewController::stopObservingDevices() {
  NotificationCenter::defaultCenter().removeObserver(this);
  addedObserver_.reset();
  removedObserver_.reset();
}

void HearthboxViewController::deviceAdded(const foundation::Notification& notification) {
  // Posters send the device as a BADevice.
  auto source = std::dynamic_pointer_cast<BABrowsing>(std::static_pointer_cast<BADevice>(notification.object));
  // With a server on show, only that server's own arrival matters, and it merely takes the banner
  // down; other servers do not replace it.
  if (node) {
    if (source && node->browsing && source->id() == node->browsing->id()) updateConnectionBanner(false, false);
    return;
  }
  auto& model = DataModel::shared();
  if (model.servers().empty()) return;
  if (!source || !(source->isHearthbox() || source->isDLNAServer())) return;
  // The loss is settled before the new server loads. Any browsable Hearthbox or DLNA server is
  // taken here, not only the one that was lost.
  updateConnectionBanner(false, false);
  adopt(source);
}

void HearthboxViewController::deviceRemoved(const foundation::Notification& notification) {
  auto source = std::dynamic_pointer_cast<BABrowsing>(std::static_pointer_cast<BADevice>(notification.object));
  if (!node || !source || !(source->isHearthbox() || source->isDLNAServer())) return;
  // The departure of another server leaves this screen alone.
  if (!node->browsing || source->id() != node->browsing->id()) return;
  serverLost();
}

void HearthboxViewController::serverLost() {
  // The banner reads the server's name before the reset forgets it.
  updateConnectionBanner(true, false);
  resetServer();
  // With the selection cleared, a library screen opened next starts from the first registered
  // server instead of the one that left.
  DataModel::shared().setSelectedServer(nullptr);
}

void HearthboxViewController::resetServer() {
  if (!node) return;
  // A late answer from the old root must not build its tabs again.
  node->callback = nullptr;
  toggleGroupSegment(true);
  // An open tab list would offer the gone server's tabs over the banner.
  if (isTabListOpen()) showTabList(true);
  groupSelectedIndexs.clear();
  // Must follow toggleGroupSegment, which shows the bar when it closes an open chooser.
  filterBar.lock()->setHidden(true);
  if (auto tabs = tabController.lock()) {
    // The tab controller is told that it is leaving, its view is taken out, and only then is the
    // parent link cut.
    tabs->willMove(nullptr);
    tabs->view()->removeFromSuperview();
    tabs->removeFromParent();
  }
  // Without a tab controller currentIndex falls back to 0 and currentContainer gives null, so the
  // button actions find no page to act on.
  tabController.reset();
  setTitle(localizedString("play_from_pc_nas"));
  // A null node is what allows deviceAdded and viewWillAppear to adopt a server again.
  node = nullptr;
}
