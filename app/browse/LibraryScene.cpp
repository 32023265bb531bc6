/*
 * Builds a library screen's view tree in code and then works on it through weak references:
 * `build` stacks and pins the views, `paint`, `listenToTaps` and `hideUntilTabs` prepare them, and
 * `showTabs` fills them once the pages are ready. After that `layout` refits what is placed by
 * frame, while `slideTabList` and `closeTabList` share a counter so that an overtaken slide cannot
 * hide a list in use. `build` must come first and its root must stay alive, as several methods
 * lock the references without a check. The free functions at the end handle the stored display
 * form, the menu button and the way out of a library.
 */
#include "app/browse/LibraryScene.h"

#include <algorithm>
#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/GroupChooser.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/model/DataModel.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/TabBar.h"

namespace {

using ui::LayoutAttribute;

}  // namespace

// Stacking follows the order of the `addSubview` calls: the pages lie at the bottom, the advert's
// place over them, then the bars, the caller's views and last the tab list, which can so cover the
// rest. Moving a call changes what hides what. `ownViews` get no constraints here.
ui::ViewPtr LibraryScene::build(bool withAdvert, const std::vector<ui::ViewPtr>& ownViews) {
  auto root = ui::View::make();
  auto make = [&root](const ui::ViewPtr& view) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(view);
    return view;
  };

  auto container = make(ui::View::make());
  auto advertPlace = withAdvert ? make(ui::View::make()) : nullptr;
  auto line = make(ui::View::make());
  auto icon = std::make_shared<ui::ImageView>();
  auto title = ui::Label::make();
  auto chooseTab = std::make_shared<ui::ImageView>(graphics::Image::named("Nav_View_Arrow"));
  for (const ui::ViewPtr& part : {ui::ViewPtr(icon), ui::ViewPtr(title), ui::ViewPtr(chooseTab)}) {
    part->setTranslatesAutoresizingMaskIntoConstraints(false);
    line->addSubview(part);
  }
  auto switchButton = std::static_pointer_cast<ui::Button>(make(ui::Button::make()));
  auto bottomLine = make(ui::View::make());
  auto filter = make(ui::View::make());
  auto groupTitle = ui::Label::make();
  auto groupArrow = std::make_shared<ui::ImageView>(graphics::Image::named("Nav_View_Arrow"));
  auto filterLine = ui::View::make();
  for (const ui::ViewPtr& part : {ui::ViewPtr(groupTitle), ui::ViewPtr(groupArrow), filterLine}) {
    part->setTranslatesAutoresizingMaskIntoConstraints(false);
    filter->addSubview(part);
  }
  for (const auto& own : ownViews) root->addSubview(own);
  // Placed by frame: it slides in and out.
  auto list = ui::View::make();
  // Unlike the other views made here it is not switched to constraints, so the frames that
  // `layout` sets hold.
  root->addSubview(list);

  title->setFont(graphics::Font::system(17, graphics::FontWeight::semibold));
  title->setTextColor(assetColor("Label"));
  groupTitle->setFont(graphics::Font::system(15));
  groupTitle->setTextColor(assetColor("Label"));
  icon->setContentMode(ui::ContentMode::scaleAspectFit);
  if (advertPlace) advertPlace->setHidden(true);

  const auto& top = root->topLayoutGuide();
  // Kept in a variable because the screen changes its constant later. Measured from the line under
  // the tab line, 41 is the filter bar's 40 plus its separator's 1; at 0 the pages move up into
  // the space of a hidden filter bar, which keeps its height.
  auto pagesTopConstraint =
      ui::pin(container, LayoutAttribute::top, bottomLine, LayoutAttribute::bottom, pagesBelowFilterBar);
  // The tab line takes the width that the 44-point switch leaves. The upper limits on the two
  // arrows stop a long title from pushing its arrow out: the tab arrow ends at least 8 points
  // before the line's right edge, the group arrow at least 16 before the bar's.
  ui::LayoutConstraint::activate({
      ui::pin(line, LayoutAttribute::top, top, LayoutAttribute::bottom),
      ui::pin(line, root, LayoutAttribute::left),
      ui::pin(line, LayoutAttribute::right, switchButton, LayoutAttribute::left),
      ui::fix(line, LayoutAttribute::height, tabLineHeight),
      ui::pin(icon, line, LayoutAttribute::left, 16),
      ui::pin(icon, line, LayoutAttribute::centerY),
      ui::fix(icon, LayoutAttribute::width, 24),
      ui::fix(icon, LayoutAttribute::height, 24),
      ui::pin(title, LayoutAttribute::left, icon, LayoutAttribute::right, 10),
      ui::pin(title, line, LayoutAttribute::centerY),
      ui::pin(chooseTab, LayoutAttribute::left, title, LayoutAttribute::right, 6),
      ui::pin(chooseTab, line, LayoutAttribute::centerY),
      ui::pin(chooseTab, line, LayoutAttribute::right, -8, ui::LayoutRelation::lessThanOrEqual),
      ui::pin(switchButton, LayoutAttribute::top, top, LayoutAttribute::bottom),
      ui::pin(switchButton, root, LayoutAttribute::right),
      ui::fix(switchButton, LayoutAttribute::width, tabLineHeight),
      ui::fix(switchButton, LayoutAttribute::height, tabLineHeight),
      ui::pin(bottomLine, LayoutAttribute::top, line, LayoutAttribute::bottom),
      ui::pin(bottomLine, root, LayoutAttribute::left),
      ui::pin(bottomLine, root, LayoutAttribute::right),
      ui::fix(bottomLine, LayoutAttribute::height, 1),
      ui::pin(filter, LayoutAttribute::top, bottomLine, LayoutAttribute::bottom),
      ui::pin(filter, root, LayoutAttribute::left),
      ui::pin(filter, root, LayoutAttribute::right),
      ui::fix(filter, LayoutAttribute::height, filterBarHeight),
      ui::pin(groupTitle, filter, LayoutAttribute::left, 16),
      ui::pin(groupTitle, filter, LayoutAttribute::centerY),
      ui::pin(groupArrow, LayoutAttribute::left, groupTitle, LayoutAttribute::right, 6),
      ui::pin(groupArrow, filter, LayoutAttribute::centerY),
      ui::pin(groupArrow, filter, LayoutAttribute::right, -16, ui::LayoutRelation::lessThanOrEqual),
      ui::pin(filterLine, LayoutAttribute::top, filter, LayoutAttribute::bottom),
      ui::pin(filterLine, filter, LayoutAttribute::left),
      ui::pin(filterLine, filter, LayoutAttribute::right),
      ui::fix(filterLine, LayoutAttribute::height, 1),
      pagesTopConstraint,
      ui::pin(container, root, LayoutAttribute::left),
      ui::pin(container, root, LayoutAttribute::right),
      ui::pin(container, root, LayoutAttribute::bottom),
  });
  if (advertPlace) {
    ui::LayoutConstraint::activate({
        ui::pin(advertPlace, LayoutAttribute::top, container, LayoutAttribute::top),
        ui::pin(advertPlace, container, LayoutAttribute::left),
        ui::pin(advertPlace, container, LayoutAttribute::right),
        ui::pin(advertPlace, container, LayoutAttribute::bottom),
    });
  }

  // The members are weak, so from here on the root's subviews stay alive only through the root
  // that the caller keeps.
  pages = container;
  advert = advertPlace;
  tabLine = line;
  tabIcon = icon;
  tabTitle = title;
  tabArrow = chooseTab;
  styleSwitch = switchButton;
  tabLineSeparator = bottomLine;
  filterBar = filter;
  filterTitle = groupTitle;
  filterArrow = groupArrow;
  filterSeparator = filterLine;
  tabList = list;
  pagesTop = pagesTopConstraint;
  return root;
}

void LibraryScene::paint(ui::View& root) const {
  const auto background = assetColor("Background");
  root.setBackgroundColor(background);
  filterBar.lock()->setBackgroundColor(background);
  tabLine.lock()->setBackgroundColor(background);
  tabLineSeparator.lock()->setBackgroundColor(assetColor("Separator"));
  filterSeparator.lock()->setBackgroundColor(assetColor("Separator"));
  filterBar.lock()->setHidden(true);
}

void LibraryScene::listenToTaps(std::function<void()> onFilterTap, std::function<void()> onTabLineTap) const {
  addTapAction(*filterBar.lock(), 1, [tapped = std::move(onFilterTap)](ui::TapGestureRecognizer&) { tapped(); });
  addTapAction(*tabLine.lock(), 1, [tapped = std::move(onTabLineTap)](ui::TapGestureRecognizer&) { tapped(); });
}

// The separator under the tab line stays visible. `showTabs` brings the tab line back, but the
// switch is left to the screen, which knows whether the current tab has two forms.
void LibraryScene::hideUntilTabs() const {
  tabList.lock()->setHidden(true);
  tabLine.lock()->setHidden(true);
  styleSwitch.lock()->setHidden(true);
}

void LibraryScene::layout(ui::View& root, const std::shared_ptr<ui::TabBarController>& tabs,
                          const ui::ViewControllerPtr& advertScreen) const {
  // While the list slides its frame is the animation's.
  if (auto list = tabList.lock(); list && !list->hasAnimations()) {
    // A hidden list waits just below the bottom edge, a shown one starts under the top inset. In a
    // view 800 high with an inset of 88 that gives y = 800 or y = 88, with a height of 712 both
    // times; the height stops at 0 when the inset exceeds the view.
    const auto bounds = root.bounds();
    const double top = root.safeAreaInsets().top;
    const double y = list->isHidden() ? bounds.size.height : top;
    list->setFrame({{0, y}, {bounds.size.width, std::max(0.0, bounds.size.height - top)}});
  }
  // The check keeps a layout pass from loading the controller's view early.
  if (tabs && tabs->isViewLoaded()) {
    if (auto container = pages.lock()) tabs->view()->setFrame(container->bounds());
  }
  if (advertScreen) {
    if (auto place = advert.lock()) advertScreen->view()->setFrame(place->bounds());
  }
}

bool LibraryScene::showTabs(ui::ViewController& host, std::weak_ptr<ui::TabBarController>& tabs,
                            std::vector<ui::ViewControllerPtr> tabPages, std::vector<TabEntry> entries,
                            const BMTabBarControllerPtr& selector,
                            const std::shared_ptr<ui::TabBarControllerDelegate>& delegate) const {
  // A second call only swaps the pages and rows: the tab line keeps its icon and title, and the
  // false answer lets the screen skip its first-time setup.
  if (auto shown = tabs.lock()) {
    shown->setViewControllers(std::move(tabPages));
    if (selector) selector->setItems(std::move(entries));
    return false;
  }

  auto made = std::make_shared<ui::TabBarController>();
  host.addChild(made);
  made->setViewControllers(std::move(tabPages));
  // Copied here, not moved as above, because the first entry is read again below for the tab line.
  if (selector) selector->setItems(entries);
  made->tabBar()->setTranslucent(true);
  made->tabBar()->setTintColor(kAccentColor);
  made->setDelegate(delegate);
  made->setSelectedIndex(0);
  // A weak reference; as a child of `host` the controller is kept alive there.
  tabs = made;
  auto container = pages.lock();
  made->view()->setFrame(container->bounds());
  made->view()->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  // The library usually answers after the screen is on screen: the pages then appear with it.
  const bool onScreen = host.isShown();
  if (onScreen) made->beginAppearanceTransition(true, false);
  container->addSubview(made->view());
  if (onScreen) made->endAppearanceTransition();
  made->didMove(&host);
  made->setTabBarHidden(true);

  showTab(entries.front().text.value_or(""), entries.front().selectedImage);
  tabLine.lock()->setHidden(false);
  return true;
}

void LibraryScene::showTab(const std::string& title, const std::optional<graphics::Image>& selectedImage) const {
  tabTitle.lock()->setText(title);
  tabIcon.lock()->setImage(selectedImage);
}

void LibraryScene::showStyleSwitchFor(DisplayMode mode) const {
  if (auto button = styleSwitch.lock()) {
    button->setImage(graphics::Image::named(mode == DisplayMode::list ? "TableView_Subm_Thumb" : "TableView_Subm_List"),
                     ui::ControlState::normal);
  }
}

bool LibraryScene::isTabListOpen() const {
  // The hidden flag decides, and a slide out sets it only at its end, so a tap during the slide
  // still finds the list open.
  auto list = tabList.lock();
  return list && !list->isHidden();
}

// Each slide takes a new number, and its end compares that number with the counter. Say a slide
// out takes 5 and a slide in follows before it ends and takes 6: the end of 5 then finds 6 and
// leaves the list visible. The end holds counter and list weakly, so it does nothing once the
// scene is gone.
void LibraryScene::slideTabList(ui::View& root, bool in) {
  auto list = tabList.lock();
  if (!list) return;
  const auto generation = ++*slideGeneration_;
  std::weak_ptr<uint64_t> weakGeneration = slideGeneration_;
  std::weak_ptr<ui::View> weakList = list;
  ::slideTabList(root, list, in, slideDuration, [weakGeneration, weakList, generation] {
    auto current = weakGeneration.lock();
    // A later slide owns the list now.
    if (!current || *current != generation) return;
    if (auto gone = weakList.lock()) gone->setHidden(true);
  });
}

void LibraryScene::closeTabList() {
  if (auto list = tabList.lock()) list->setHidden(true);
  // The end of a slide still running then finds another number and returns.
  ++*slideGeneration_;
}

// `displayMode` changes only when the answer is true. A stored list form against shown thumbnails
// gives list and true; no entry against a shown list gives thumbnails and true; equal forms give
// false. The first entry of the type counts.
bool adoptStoredDisplayMode(MediaItemsRootSourceType type, DisplayMode& displayMode) {
  if (!DisplayModeManager::keepsDisplayMode(type)) return false;
  const auto& entries = DisplayModeManager::shared().array;
  auto entry = std::find_if(entries.begin(), entries.end(), [type](const auto& e) { return e.rootSourceType == type; });
  if (entry != entries.end()) {
    if (entry->displayMode == displayMode) return false;
    displayMode = entry->displayMode;
  } else {
    if (displayMode != DisplayMode::list) return false;
    displayMode = DisplayMode::thumbnail;
  }
  return true;
}

void putLibraryMenuButton(ui::NavigationItem& item, std::function<void()> onMenu) {
  auto menu = [onMenu = std::move(onMenu)](const auto&) { onMenu(); };
  auto image = graphics::Image::named("Nav_Menu");
  item.setLeftBarButtonItem(image ? ui::BarButtonItem::withImage(*image, ui::BarButtonItemStyle::plain, menu)
                                  : ui::BarButtonItem::withTitle("", ui::BarButtonItemStyle::plain, menu));
}

// The renderer is stopped before the split view is looked up, so playback is stopped even when the
// screen is not inside one. A chosen id that matches no listed renderer stops nothing.
void leaveLibrary(ui::ViewController& screen) {
  auto& model = DataModel::shared();
  if (model.curRendererId) {
    for (const auto& renderer : model.renderers()) {
      if (renderer->id() == *model.curRendererId) {
        renderer->stop();
        break;
      }
    }
  }
  // The way up leads from the screen's parent, which must be the app's own navigation controller,
  // through its weak `parentVC`. If a link is missing or of another class there is nothing to
  // close.
  auto navigation = std::dynamic_pointer_cast<NavigationController>(screen.parent());
  auto split = navigation ? std::dynamic_pointer_cast<MediaSplitViewController>(navigation->parentVC.lock()) : nullptr;
  if (!split) return;
  split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryHidden);
  split->dismiss(false);
}
