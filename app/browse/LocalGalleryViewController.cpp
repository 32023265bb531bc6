/*
 * Shows this computer's photos, videos and music as tabs of groups, on the layout that
 * `LibraryScene` builds. Control runs through the nodes' callbacks: `loadLibrary` loads the root
 * node, `nodeLoaded` turns its children into tabs, `resetGroups` loads the current tab, and that
 * tab's answer returns through `nodeLoaded` to `showCurrentGroup`, which hands the chosen group to
 * the page. These steps share the tab index and the chosen group per tab, so a new choice is
 * stored before anything is reloaded from it. The views and the embedded tab selector must be
 * ready before loading starts.
 */
#include "app/browse/LocalGalleryViewController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/Views/CellStyle.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/GroupChooser.h"
#include "app/browse/SelectableViewController.h"
#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/services/Analytics.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Storyboard.h"

namespace {

using Type = MediaItemsRootSourceType;
using ui::LayoutAttribute;

// Tab indexes at or above this are read as the first tab.
constexpr int kIndexLimit = 100;
// Zero-based, so the third child of the root. `showCurrentGroup` picks the permission to check by
// this position and not by the title, so the order of the root's children matters.
constexpr int kMusicTab = 2;
// Compared with both the photo and the music status after a cast to int, so both enums must number
// this state alike.
constexpr int kAuthorized = 3;

struct TabIcons {
  const char* key;
  const char* image;
  const char* selected;
};
constexpr TabIcons kTabIcons[] = {
    {"Photos", "NewTab_Photos_Normal", "NewTab_Photos_Selected"},
    {"Videos", "NewTab_Video_Normal", "NewTab_Video_Selected"},
    {"slide_shows", "TabBar_SlideShow", "TabBar_SlideShow_Selected"},
    {"Music", "NewTab_Music_Normal", "NewTab_Music_Selected"},
};

// Titles are matched in the current language, so the table's keys must be those the tab titles are
// made from. A title that matches none gets the first row, the photo icons.
const TabIcons& iconsFor(const std::string& title) {
  for (const auto& icons : kTabIcons) {
    if (title == localizedString(icons.key)) return icons;
  }
  return kTabIcons[0];
}

// A null node, or one without an item, gives an empty string, so callers can pass on the result of
// `currentTabNode` unchecked.
std::string titleOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->title() : std::string();
}
std::string idOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->id() : std::string();
}

int photoAuthorization() {
  return static_cast<int>(media::PhotoLibrary::shared()->authorizationStatus());
}
int musicAuthorization() {
  return static_cast<int>(media::MusicLibrary::shared().authorizationStatus());
}

}  // namespace

// The embed segue puts the tab selector into the container that `loadView` takes from the scene's
// tab list, so the selector moves with the list when it slides.
void LocalGalleryViewController::registerSegues(const std::string& storyboard) {
  BMTabBarController::registerScene(storyboard);
  ui::Storyboard::registerSegue(storyboard, sceneIdentifier,
                                {BMTabBarController::segueIdentifier, BMTabBarController::sceneIdentifier,
                                 ui::SegueKind::embed, 0, [](ui::ViewController& source) -> ui::ViewPtr {
                                   auto* gallery = dynamic_cast<LocalGalleryViewController*>(&source);
                                   return gallery ? gallery->bmTabControllerContainer.lock() : nullptr;
                                 }});
}

LocalGalleryViewController::LocalGalleryViewController() = default;

// --- Current tab ---

int LocalGalleryViewController::currentIndex() const {
  // Callers that index with the result check the size again, as the limit here is only a coarse
  // one: 99 passes through, 100 becomes 0.
  auto tabs = tabController.lock();
  if (!tabs) return 0;
  const int index = tabs->selectedIndex();
  return index < 0 || index >= kIndexLimit ? 0 : index;
}

// `nodeLoaded` takes a null answer as the sign that no tabs have been built yet.
MediaContainerPtr LocalGalleryViewController::currentPage() const {
  auto tabs = tabController.lock();
  if (!tabs) return nullptr;
  const auto& pages = tabs->viewControllers();
  const auto index = static_cast<size_t>(currentIndex());
  return index < pages.size() ? std::dynamic_pointer_cast<MediaContainerProtocol>(pages[index]) : nullptr;
}

// `buildTabs` makes one page per child in the same order, so one index serves both pages and
// nodes. Before the tabs exist the index is 0 and this gives the first child.
MediaNodePtr LocalGalleryViewController::currentTabNode() const {
  if (!node) return nullptr;
  const auto index = static_cast<size_t>(currentIndex());
  return index < node->children.size() ? node->children[index] : nullptr;
}

// Goes by the tab's localized title, not by its position. A tab with another title, such as the
// slide shows, gives `Others`.
MediaItemsRootSourceType LocalGalleryViewController::currentRootSourceType() const {
  if (!node || node->children.empty()) return Type::mediaItemsRootSourceType_Others;
  const auto title = titleOf(currentTabNode());
  if (title == localizedString("Videos")) return Type::mediaItemsRootSourceType_Video_Local;
  if (title == localizedString("Photos")) return Type::mediaItemsRootSourceType_Photo_Local;
  if (title == localizedString("Music")) return Type::mediaItemsRootSourceType_Music_Local;
  return Type::mediaItemsRootSourceType_Others;
}

bool LocalGalleryViewController::isTabListOpen() const {
  return scene_.isTabListOpen();
}

// --- Scene ---

void LocalGalleryViewController::loadView() {
  auto noPermission = ui::Label::make();
  noPermission->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto select = ui::Button::make();
  select->setHidden(true);
  // The label and the button go in through the scene so that they lie over the pages but under the
  // tab list. The label must be in the root before it is pinned to it below.
  auto root = scene_.build(false, {noPermission, select});

  noPermission->setNumberOfLines(0);
  noPermission->setTextAlignment(ui::TextAlignment::center);
  noPermission->setTextColor(assetColor("Label"));

  auto bottomLine = scene_.tabLineSeparator.lock();
  ui::LayoutConstraint::activate({
      ui::pin(noPermission, LayoutAttribute::top, bottomLine, LayoutAttribute::bottom, 40),
      ui::pin(noPermission, root, LayoutAttribute::left, 24),
      ui::pin(noPermission, root, LayoutAttribute::right, -24),
  });

  auto styleSwitch = scene_.styleSwitch.lock();
  styleSwitch->addTarget(this, ui::ControlEvent::touchUpInside, [this](auto&&...) { onViewStyleChanged(); });
  select->addTarget(this, ui::ControlEvent::touchUpInside, [this](auto&&...) { onTouchSelectButton(); });

  // These members refer to the scene's own views and are weak like the scene's; `setView` at the
  // end gives the root its lasting owner. `bmTabControllerContainer` must be set before the embed
  // segue asks for it.
  filterBar = scene_.filterBar;
  filterBarSeparatorLine = scene_.filterSeparator;
  filterLabel = scene_.filterTitle;
  containerView = scene_.pages;
  selectButton = select;
  bmTabBar = scene_.tabLine;
  bmTabControllerContainer = scene_.tabList;
  currentMediaTitleLabel = scene_.tabTitle;
  viewSytleChangButton = styleSwitch;
  showBMTabBarView = scene_.tabArrow;
  currentImageView = scene_.tabIcon;
  view2TopConstraint = scene_.pagesTop;
  noPermissionLabel = noPermission;
  bottomSeparatorLine = bottomLine;
  setView(root);
}

void LocalGalleryViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  scene_.paint(*view());
  noPermissionLabel.lock()->setHidden(true);
  // Held weakly because the callbacks are kept with views that the screen owns; a strong pointer
  // would make a cycle and keep the screen alive.
  std::weak_ptr<LocalGalleryViewController> weak = self();
  scene_.listenToTaps(
      [weak] {
        if (auto gallery = weak.lock()) gallery->onFilter();
      },
      [weak] {
        if (auto gallery = weak.lock()) gallery->onShowTabBarController();
      });

  putSelectButton();
  if (isPad()) {
    putLibraryMenuButton(*navigationItem(), [weak] {
      if (auto gallery = weak.lock()) gallery->onMenu();
    });
  }
  setTitle(foundation::DeviceInfo::deviceName());

  auto& model = DataModel::shared();
  node = model.rootNode(model.localServer);

  // Embedding leads to `prepareForSegue`, which stores the selector that `buildTabs` fills. This
  // and the hiding come before `loadLibrary`: an answer that arrived at once would otherwise find
  // no selector, or have its new tab line hidden again.
  ui::performEmbedSegues(self());
  scene_.hideUntilTabs();

  loadLibrary();

  if (SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "LocalLibrary"}});
    advancedLogger.info("log event GAScreen.localLibrary");
  }
}

void LocalGalleryViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  scene_.layout(*view(), tabController.lock());
}

void LocalGalleryViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (!isPad()) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
  }
  // The group is shown again only when the stored form differs from the current one; otherwise the
  // page stays as it was left.
  if (!adoptStoredDisplayMode(currentRootSourceType(), displayMode)) return;
  updateSwitchImage();
  showCurrentGroup();
}

void LocalGalleryViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Both overlays are closed without a slide, so the screen comes back with neither open.
  scene_.closeTabList();
  toggleGroupChooser(true);
}

void LocalGalleryViewController::prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) {
  ui::ViewController::prepareForSegue(segue, sender);
  if (segue.identifier() != BMTabBarController::segueIdentifier) return;
  if (auto selector = std::dynamic_pointer_cast<BMTabBarController>(segue.destination())) {
    bMTabBarController = selector;
    selector->delegate = self();
  }
}

// --- Loading ---

void LocalGalleryViewController::loadLibrary() {
  if (!node) return;
  DataModel::shared().setSelectedServer(node->browsing);
  std::weak_ptr<LocalGalleryViewController> weak = self();
  // Set before `loadChildren` so that an immediate answer is not lost. The node comes from the
  // data model and may outlive the screen, hence the weak pointer.
  node->callback = [weak](const MediaNodePtr& reporting, const MediaChangedPtr& changed) {
    if (auto gallery = weak.lock()) gallery->nodeLoaded(reporting, changed);
  };
  node->loadChildren(0);
}

// Both the root and the tabs report here. A tab's report shows the current group. The root's first
// report finds no page and builds the tabs; later ones do so only when they carry a change, and
// then the groups go back to the first. Without that test a repeated report would throw away the
// user's choice of group.
void LocalGalleryViewController::nodeLoaded(const MediaNodePtr& reporting, const MediaChangedPtr& changed) {
  if (idOf(reporting) != idOf(node)) {
    showCurrentGroup();
    return;
  }
  if (!node->isLoaded) return;
  if (!changed && currentPage()) return;
  buildTabs();
  resetGroups();
}

void LocalGalleryViewController::resetGroups() {
  if (!node) return;
  // `showCurrentGroup` gives up on a tab without an entry, so the entries are written before the
  // tab is loaded.
  for (const auto& tab : node->children) groupSelectedIndexs[idOf(tab)] = 0;
  auto tab = currentTabNode();
  if (!tab) return;
  std::weak_ptr<LocalGalleryViewController> weak = self();
  // Only the current tab gets the callback and is loaded here; another one waits until it is
  // chosen.
  tab->callback = [weak](const MediaNodePtr& reporting, const MediaChangedPtr& changed) {
    if (auto gallery = weak.lock()) gallery->nodeLoaded(reporting, changed);
  };
  tab->loadChildren(0);
}

void LocalGalleryViewController::buildTabs() {
  if (!node || !node->isLoaded || node->children.empty()) return;
  auto storyboard = ui::Storyboard::named("Main");
  std::vector<ui::ViewControllerPtr> pages;
  std::vector<BMTableViewCell::BMTableViewCellItems> rows;
  for (const auto& tab : node->children) {
    const auto title = titleOf(tab);
    auto page =
        storyboard
            ? storyboard->instantiateViewController<SelectableViewController>(SelectableViewController::sceneIdentifier)
            : nullptr;
    // One missing page gives up the whole build before `showTabs` has touched the tabs, so pages
    // and children stay equal in number.
    if (!page) {
      advancedLogger.info("the media pages are not available in this build");
      return;
    }
    page->isTableView = title == localizedString("Music");
    page->delegate = self();
    page->setShowWaiting(false);
    page->setTitle(title);
    const auto& icons = iconsFor(title);
    auto image = graphics::Image::named(icons.image);
    auto selected = graphics::Image::named(icons.selected);
    page->tabBarItem() = ui::TabBarItem{title, image, selected, 0};
    pages.push_back(page);
    // In the same order as the pages: `tabBarDidSelect` later takes the icon from the row at the
    // tab's index.
    rows.push_back({image, selected, title, std::nullopt});
  }

  // The answer is true only when the controller was just made. On a rebuild the switch and the
  // display form stay as the user left them.
  if (!scene_.showTabs(*this, tabController, std::move(pages), std::move(rows), bMTabBarController, self())) return;
  auto styleSwitch = viewSytleChangButton.lock();
  styleSwitch->setHidden(true);
  const auto type = currentRootSourceType();
  if (type == Type::mediaItemsRootSourceType_Video_Local || type == Type::mediaItemsRootSourceType_Photo_Local) {
    styleSwitch->setHidden(false);
    displayMode = storedDisplayMode();
    updateSwitchImage();
  }
}

// Falls back to thumbnails, as `adoptStoredDisplayMode` does. The two must agree, or the form
// could flip the next time the screen appears.
DisplayMode LocalGalleryViewController::storedDisplayMode() const {
  const auto type = currentRootSourceType();
  for (const auto& entry : DisplayModeManager::shared().array) {
    if (entry.rootSourceType == type) return entry.displayMode;
  }
  return DisplayMode::thumbnail;
}

void LocalGalleryViewController::updateSwitchImage() {
  scene_.showStyleSwitchFor(displayMode);
}

// Called again for each group shown, because `selectionDidChange` clears the right side of the
// bar.
void LocalGalleryViewController::putSelectButton() {
  std::weak_ptr<LocalGalleryViewController> weak = self();
  navigationItem()->setRightBarButtonItem(
      ui::BarButtonItem::withTitle(localizedString("Select"), ui::BarButtonItemStyle::plain, [weak](const auto&) {
        if (auto gallery = weak.lock()) gallery->onSelect();
      }));
}

// The layout pass asked for here leads to `viewDidLayoutSubviews`, where the scene fits the tab
// controller's view to the moved container.
void LocalGalleryViewController::setPagesTop(double constant) {
  if (auto constraint = view2TopConstraint.lock()) constraint->setConstant(constant);
  view()->setNeedsLayout();
}

// --- Groups ---

void LocalGalleryViewController::showCurrentGroup() {
  auto page = currentPage();
  if (!page) return;
  auto filter = filterBar.lock();
  auto label = noPermissionLabel.lock();
  filter->setHidden(false);
  auto tab = currentTabNode();
  const bool notMusic = !node || titleOf(tab) != localizedString("Music");
  const auto type = currentRootSourceType();
  auto found = groupSelectedIndexs.find(idOf(tab));
  // Before `resetGroups` has run the tab has no entry. The filter bar is already visible by then,
  // but the page keeps its content.
  if (!tab || found == groupSelectedIndexs.end()) return;
  const auto group = static_cast<size_t>(std::max(0, found->second));
  const bool music = currentIndex() == kMusicTab;

  // The chosen group is not there, as in an empty tab, where 0 >= 0 holds. With full access that
  // may just be an empty library, so the page is left alone; otherwise the permission text takes
  // the filter bar's place and the page is given no node.
  if (group >= tab->children.size()) {
    const bool allowed = music ? musicAuthorization() == kAuthorized : photoAuthorization() == kAuthorized;
    if (allowed) {
      setPagesTop(pagesBelowFilterBar);
      return;
    }
    label->setText(localizedString(music ? "no_permission_access_music" : "no_permission_access_photo"));
    label->setHidden(false);
    filter->setHidden(true);
    page->setNode(nullptr, MediaFilter::all, false, type);
    // Closes the gap that the hidden filter bar would leave above the pages.
    setPagesTop(0);
    return;
  }

  const auto& child = tab->children[group];
  putSelectButton();
  filterLabel.lock()->setText(titleOf(child));
  label->setHidden(true);
  // Also after the no-permission text: the filter bar is back, and the pages go below it.
  setPagesTop(pagesBelowFilterBar);
  if (music) {
    page->setNode(child, MediaFilter::all, notMusic, type);
    return;
  }
  // The third argument is true only for the first group under unlimited access: group 0 gives
  // true, while group 1, or group 0 with limited access, gives false.
  const bool limited = photoAuthorization() == static_cast<int>(media::PhotoAuthorizationStatus::limited);
  page->setNode(child, MediaFilter::all, group == 0 && !limited, type);
}

// An open chooser is closed whatever `onlyClose` says; the flag counts only when none is open,
// where true means do nothing. Callers can therefore pass true without asking whether the chooser
// is open.
void LocalGalleryViewController::toggleGroupChooser(bool onlyClose) {
  auto filter = filterBar.lock();
  if (auto chooser = groupSegment.lock()) {
    chooser->removeFromSuperview();
    if (auto dimming = tapView.lock()) dimming->removeFromSuperview();
    groupSegment.reset();
    tapView.reset();
    filter->setHidden(false);
    return;
  }
  if (onlyClose || !node) return;
  const auto index = static_cast<size_t>(currentIndex());
  if (index >= node->children.size()) return;
  auto tab = node->children[index];
  std::vector<std::string> titles;
  for (const auto& child : tab->children) titles.push_back(titleOf(child));
  // Checked before the filter bar is hidden, since without a chooser no closing step would bring
  // the bar back.
  if (titles.empty()) return;

  filter->setHidden(true);
  std::optional<int> selected;
  if (auto found = groupSelectedIndexs.find(idOf(tab)); found != groupSelectedIndexs.end()) selected = found->second;
  std::weak_ptr<LocalGalleryViewController> weak = self();
  auto shown = showGroupChooser(
      *view(), std::move(titles), filter->frame().size.width, groupChooserHeight, selected,
      [weak](int chosen) {
        if (auto gallery = weak.lock()) gallery->groupChosen(chosen);
      },
      [weak] {
        if (auto gallery = weak.lock()) gallery->onTap();
      });
  groupSegment = shown.segments;
  tapView = shown.dimming;
}

void LocalGalleryViewController::groupChosen(int index) {
  toggleGroupChooser(true);
  auto tab = currentTabNode();
  if (!tab) return;
  // Stored first, as `showCurrentGroup` reads the choice from the map. An index out of range is
  // stored too but leaves the title unchanged.
  groupSelectedIndexs[idOf(tab)] = index;
  if (index >= 0 && static_cast<size_t>(index) < tab->children.size()) {
    filterLabel.lock()->setText(titleOf(tab->children[static_cast<size_t>(index)]));
  }
  showCurrentGroup();
}

// --- Tab list ---

void LocalGalleryViewController::slideTabList(bool in) {
  scene_.slideTabList(*view(), in);
}

void LocalGalleryViewController::tabBarDidClose() {
  slideTabList(false);
}

void LocalGalleryViewController::tabBarDidSelect(int index) {
  // Comes before the checks, so that choosing the tab already shown still puts the list away.
  scene_.closeTabList();
  auto tabs = tabController.lock();
  if (!tabs || !node || index == tabs->selectedIndex()) return;
  if (index < 0 || static_cast<size_t>(index) >= node->children.size()) return;
  currentMediaTitleLabel.lock()->setText(titleOf(node->children[static_cast<size_t>(index)]));
  if (bMTabBarController) {
    const auto rows = bMTabBarController->getItems();
    if (static_cast<size_t>(index) < rows.size()) currentImageView.lock()->setImage(rows[index].selectedImage);
  }
  // The index changes before the reload because `resetGroups` and `currentRootSourceType` find the
  // tab through it; in the other order they would work on the old one. An open chooser is dropped
  // because its titles belong to the tab just left.
  tabs->setSelectedIndex(index);
  toggleGroupChooser(true);
  resetGroups();

  auto styleSwitch = viewSytleChangButton.lock();
  styleSwitch->setHidden(true);
  const auto type = currentRootSourceType();
  if (type == Type::mediaItemsRootSourceType_Video_Local || type == Type::mediaItemsRootSourceType_Photo_Local) {
    displayMode = storedDisplayMode();
    styleSwitch->setHidden(false);
    updateSwitchImage();
  }
}

void LocalGalleryViewController::tabBarControllerDidSelect(ui::TabBarController&, const ui::ViewControllerPtr&) {
  // The same closing and reloading as in `tabBarDidSelect`, for a choice that the tab controller
  // itself reports.
  toggleGroupChooser(true);
  resetGroups();
}

// --- Actions ---

void LocalGalleryViewController::onSelect() {
  if (auto page = currentPage()) page->beginSelection(navigationItem());
}

void LocalGalleryViewController::onTouchSelectButton() {
  // While the tab list is open a tap only slides it away; the style switch and the filter bar
  // follow the same rule.
  if (isTabListOpen()) return slideTabList(false);
  onSelect();
}

void LocalGalleryViewController::onTouchSelectAllButton() {}

void LocalGalleryViewController::onViewStyleChanged() {
  if (isTabListOpen()) return slideTabList(false);
  displayMode = displayMode == DisplayMode::list ? DisplayMode::thumbnail : DisplayMode::list;
  updateSwitchImage();
  // Stored under the current tab's type, where `storedDisplayMode` finds it when the user returns
  // to the tab.
  DisplayModeManager::shared().setDisplayMode(currentRootSourceType(), displayMode);
  if (auto page = currentPage()) page->setDisplayMode(displayMode);
}

void LocalGalleryViewController::onFilter() {
  if (isTabListOpen()) return slideTabList(false);
  toggleGroupChooser(false);
}

void LocalGalleryViewController::onTap() {
  toggleGroupChooser(true);
}

void LocalGalleryViewController::onShowTabBarController() {
  slideTabList(true);
}

void LocalGalleryViewController::onMenu() {
  leaveLibrary(*this);
}

// --- Selection ---

void LocalGalleryViewController::selectionDidChange() {
  auto item = navigationItem();
  auto left = item->leftBarButtonItem();
  // The left button's localized title is the only sign of a selection in progress. Another button
  // there, such as the tablet's menu button, is left alone. The Select button returns when
  // `showCurrentGroup` next shows a group.
  if (left && left->title() == localizedString("Cancel")) {
    item->setLeftBarButtonItem(nullptr);
    item->setRightBarButtonItem(nullptr);
  }
}

// Gives the same item that `onSelect` passes to the page, so both ways to the bar change one set
// of buttons.
ui::NavigationItemPtr LocalGalleryViewController::hostNavigationItem() {
  return navigationItem();
}
