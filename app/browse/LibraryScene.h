#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/BMTabBarController.h"
#include "app/Views/BMTableViewCell.h"
#include "app/services/DisplayModeManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// The layout both library screens (a media server's and this computer's) are made of, written
// once: the tab line (the current tab's icon and title, a tap opens the tab list), the
// list/thumbnail switch beside it, the filter bar under it (the chosen group's title, a tap opens
// the group chooser), the pages of a tab bar controller whose own bar is hidden, optionally the
// place of an advert over the pages, and the tab list that slides in over everything below the
// navigation bar. Each screen keeps its own views (a banner, a text) between the bars and the tab
// list, and its own behaviour; the scene only makes, paints, places and shows.
//
// A member of its screen; it holds the views weakly, as the screen's view tree owns them.
// Main thread only.
class LibraryScene {
 public:
  static constexpr double tabLineHeight = 44;
  static constexpr double filterBarHeight = 40;
  // Where the pages start below the tab line: under the filter bar, or at once without it.
  static constexpr double pagesBelowFilterBar = 41;
  static constexpr double slideDuration = 0.3;

  using TabEntry = BMTableViewCell::BMTableViewCellItems;

  // Makes the screen's root view with the scene's views, then `ownViews` (added as they are, in
  // that order, above the bars and below the tab list), and activates the scene's constraints;
  // the screen pins its own views afterwards. The advert's place is made only `withAdvert`.
  ui::ViewPtr build(bool withAdvert, const std::vector<ui::ViewPtr>& ownViews);

  // When the view has loaded: the bars take the screen's background and separator colours; the
  // filter bar stays hidden until a group shows.
  void paint(ui::View& root) const;
  // A tap on the filter bar calls `onFilterTap`, one on the tab line `onTabLineTap`.
  void listenToTaps(std::function<void()> onFilterTap, std::function<void()> onTabLineTap) const;
  // Until the tabs are built there is no tab line, tab list or switch to show.
  void hideUntilTabs() const;
  // The tab list rests over everything below the navigation bar (unless it is sliding); the pages
  // and the advert fill their container.
  void layout(ui::View& root, const std::shared_ptr<ui::TabBarController>& tabs,
              const ui::ViewControllerPtr& advert = nullptr) const;

  // Puts `pages` in the tab bar controller and `entries` in the tab selector. When `tabs` holds no
  // controller yet, makes one as `host`'s child in the pages' container (own bar hidden, the
  // first tab chosen, `delegate` told of the user's choices), stores it in `tabs` and shows the
  // first entry in the tab line; it answers true then. `entries` is not empty.
  bool showTabs(ui::ViewController& host, std::weak_ptr<ui::TabBarController>& tabs,
                std::vector<ui::ViewControllerPtr> pages, std::vector<TabEntry> entries,
                const BMTabBarControllerPtr& selector,
                const std::shared_ptr<ui::TabBarControllerDelegate>& delegate) const;
  // The tab line shows the tab the user chose: its title and its selected icon.
  void showTab(const std::string& title, const std::optional<graphics::Image>& selectedImage) const;

  // The switch offers the other form: the thumbnails while the list shows, else the list.
  void showStyleSwitchFor(DisplayMode mode) const;

  // Whether the tab list is shown (sliding in, open, or sliding out).
  bool isTabListOpen() const;
  // Slides the tab list in under the navigation bar or out of sight; once out it is hidden,
  // unless a later slide or `closeTabList` took it over meanwhile.
  void slideTabList(ui::View& root, bool in);
  // Hides the tab list at once (the user chose a tab); a slide still running owns it no more.
  void closeTabList();

  std::weak_ptr<ui::View> pages;
  std::weak_ptr<ui::View> advert;
  std::weak_ptr<ui::View> tabLine;
  std::weak_ptr<ui::ImageView> tabIcon;
  std::weak_ptr<ui::Label> tabTitle;
  std::weak_ptr<ui::ImageView> tabArrow;
  std::weak_ptr<ui::Button> styleSwitch;
  std::weak_ptr<ui::View> tabLineSeparator;
  std::weak_ptr<ui::View> filterBar;
  std::weak_ptr<ui::Label> filterTitle;
  std::weak_ptr<ui::ImageView> filterArrow;
  std::weak_ptr<ui::View> filterSeparator;
  std::weak_ptr<ui::View> tabList;
  std::weak_ptr<ui::LayoutConstraint> pagesTop;

 private:
  // Counts the slides: a slide that ends out of sight hides the list only while it is the last
  // one. Shared so that a slide ending after the screen has gone does nothing.
  std::shared_ptr<uint64_t> slideGeneration_ = std::make_shared<uint64_t>(0);
};

// For a library kind that keeps its form: whether its stored form (thumbnails while none is stored)
// differs from `displayMode`; then `displayMode` becomes it, for the screen to show again.
bool adoptStoredDisplayMode(MediaItemsRootSourceType type, DisplayMode& displayMode);

// On a tablet a library screen is the first column of the media split view; the menu button at the
// left of its bar (`onMenu` on a tap) leaves it: `leaveLibrary` stops the chosen renderer, hides
// the column and closes the split view.
void putLibraryMenuButton(ui::NavigationItem& item, std::function<void()> onMenu);
void leaveLibrary(ui::ViewController& screen);
