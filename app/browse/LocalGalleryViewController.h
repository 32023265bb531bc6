#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Views/BMTabBarController.h"
#include "app/browse/LibraryScene.h"
#include "app/browse/MediaContainerProtocol.h"
#include "app/model/MediaNode.h"
#include "app/services/DisplayModeManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"

// This computer's own library: one tab per media kind of the local source (Photos, Videos, Music),
// and within a tab one group at a time (an album, the days, a song grouping). The screen draws only
// its bars - the tab line that opens the drop-down tab selector, the filter bar that opens the
// group chooser, the list/thumbnail switch and the no-permission text. The media of the chosen
// group show in one selectable container per tab, the pages of a tab bar controller whose own bar
// is hidden; the screen drives the current page through MediaContainerProtocol and is the pages'
// SelectStatusDelegate.
//
// Every tab opens on its first group: the groups of all tabs go back to 0 whenever the tabs are
// built and whenever the tab changes. The library loads once, when the view loads; the pages keep
// themselves current when files change.
//
// Made by the storyboard "Main" (scene "localViewController"), pushed on a phone and placed in the
// primary column of the media split view on a tablet. Main thread only.
class LocalGalleryViewController : public ui::ViewController,
                                   public BMTabBarControllerDelegate,
                                   public SelectStatusDelegate,
                                   public ui::TabBarControllerDelegate {
 public:
  static constexpr const char* sceneIdentifier = "localViewController";
  // The tab line, the filter bar and the group chooser.
  static constexpr double tabLineHeight = LibraryScene::tabLineHeight;
  static constexpr double filterBarHeight = LibraryScene::filterBarHeight;
  static constexpr double groupChooserHeight = 60;
  // Where the pages start below the tab line: under the filter bar, or at once while the
  // no-permission text shows.
  static constexpr double pagesBelowFilterBar = LibraryScene::pagesBelowFilterBar;
  static constexpr double slideDuration = LibraryScene::slideDuration;

  static std::shared_ptr<LocalGalleryViewController> make() { return std::make_shared<LocalGalleryViewController>(); }
  // Registers the screen's embed segue to the tab selector in the storyboard (the scenes are
  // registered by the storyboard itself).
  static void registerSegues(const std::string& storyboard);

  LocalGalleryViewController();

  // --- Scene (made when the view loads) ---
  std::weak_ptr<ui::View> filterBar;
  std::weak_ptr<ui::View> filterBarSeparatorLine;
  std::weak_ptr<ui::Label> filterLabel;
  std::weak_ptr<ui::View> containerView;
  std::weak_ptr<ui::Button> selectButton;  // part of the scene; the navigation bar's button selects
  std::weak_ptr<ui::View> bmTabBar;
  std::weak_ptr<ui::View> bmTabControllerContainer;
  std::weak_ptr<ui::Label> currentMediaTitleLabel;
  std::weak_ptr<ui::Button> viewSytleChangButton;
  std::weak_ptr<ui::View> showBMTabBarView;  // part of the scene, unused
  std::weak_ptr<ui::ImageView> currentImageView;
  std::weak_ptr<ui::LayoutConstraint> view2TopConstraint;
  std::weak_ptr<ui::Label> noPermissionLabel;
  std::weak_ptr<ui::View> bottomSeparatorLine;

  // --- State ---
  BMTabBarControllerPtr bMTabBarController;
  MediaNodePtr node;  // the library's root; its children are the tabs
  std::weak_ptr<ui::TabBarController> tabController;
  std::weak_ptr<ui::SegmentedControl> groupSegment;  // the open group chooser
  std::weak_ptr<ui::Button> tapView;                 // the dimming layer behind it
  // The chosen group of each tab, by the tab node's item id.
  std::map<std::string, int> groupSelectedIndexs;
  DisplayMode displayMode = DisplayMode::thumbnail;

  // The current tab: the tab bar controller's selected index, 0 when it is out of range or there
  // is no tab bar controller yet.
  int currentIndex() const;
  // The current tab's page; none before the tabs are built.
  MediaContainerPtr currentPage() const;
  // The library kind of the current tab, from its title.
  MediaItemsRootSourceType currentRootSourceType() const;
  // Whether the tab list is shown (sliding in, open, or sliding out).
  bool isTabListOpen() const;

  // --- Actions ---
  void onSelect();
  void onTouchSelectButton();
  void onTouchSelectAllButton();
  void onViewStyleChanged();
  void onFilter();
  void onTap();
  void onShowTabBarController();
  void onMenu();

  void prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) override;

  // --- Tab bar controller ---
  void tabBarControllerDidSelect(ui::TabBarController& tabBarController,
                                 const ui::ViewControllerPtr& controller) override;

  // --- BMTabBarControllerDelegate ---
  void tabBarDidClose() override;
  void tabBarDidSelect(int index) override;

  // --- SelectStatusDelegate ---
  void selectionDidChange() override;
  ui::NavigationItemPtr hostNavigationItem() override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Closes the tab list and the group chooser: a drop-down goes with its screen, never stays open
  // behind it (in a tablet's column sliding away, its shadow would linger over the page).
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<LocalGalleryViewController> self() {
    return std::static_pointer_cast<LocalGalleryViewController>(shared_from_this());
  }
  void loadLibrary();
  void nodeLoaded(const MediaNodePtr& reporting, const MediaChangedPtr& changed);
  void resetGroups();
  void buildTabs();
  void showCurrentGroup();
  void slideTabList(bool in);
  // Opens the group chooser, or closes it when it is open; `onlyClose` never opens it.
  void toggleGroupChooser(bool onlyClose);
  void groupChosen(int index);
  void putSelectButton();
  void setPagesTop(double constant);
  DisplayMode storedDisplayMode() const;
  void updateSwitchImage();
  MediaNodePtr currentTabNode() const;

  LibraryScene scene_;
};

using LocalGalleryViewControllerPtr = std::shared_ptr<LocalGalleryViewController>;
