#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>

#include "app/Views/BMTabBarController.h"
#include "app/browse/ConnectionBanner.h"
#include "app/browse/HBXAdvViewController.h"
#include "app/browse/LibraryScene.h"
#include "app/browse/MediaContainerProtocol.h"
#include "app/model/MediaNode.h"
#include "app/services/DisplayModeManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"

// The library of one media server, the maker's PC server or an ordinary UPnP/DLNA server: each
// child of the server's root is a tab, each child of a tab a group (the PC server's "Timeline",
// "Folder", albums, ...). The screen draws its bars - the tab line that opens the drop-down tab
// selector, the filter bar that opens the group chooser, the list/thumbnail switch - and the
// connection banner. The chosen group (or the tab itself) shows in one selectable container per
// tab, the pages of a tab bar controller whose own bar is hidden; the screen drives the current
// page through MediaContainerProtocol and is the pages' SelectStatusDelegate.
//
// The screen finds its server in the registry: the chosen one, else the first found. While it is
// visible it follows "deviceAdded" and "deviceRemoved": it adopts the first media server found when
// it shows none, lets go of the shown one when that leaves, and shows the banner while no server
// is on the network or the server it showed is away. A loss holds exactly while that server is not
// registered: its return, heard while the screen shows or found when it shows again, ends it (the
// screen then shows that server again). Which loss is being shown outlives the screen
// (ExceptionManager).
//
// Made by the storyboard "Main" (scene "hearthboxViewController"), pushed on a phone and placed in
// the primary column of the media split view on a tablet. Main thread only.
class HearthboxViewController : public ui::ViewController,
                                public BMTabBarControllerDelegate,
                                public SelectStatusDelegate,
                                public ui::TabBarControllerDelegate {
 public:
  static constexpr const char* sceneIdentifier = "hearthboxViewController";
  static constexpr double tabLineHeight = LibraryScene::tabLineHeight;
  static constexpr double filterBarHeight = LibraryScene::filterBarHeight;
  static constexpr double groupChooserHeight = 60;
  // Where the pages start below the tab line: under the filter bar, or at once without it.
  static constexpr double pagesBelowFilterBar = LibraryScene::pagesBelowFilterBar;
  static constexpr double slideDuration = LibraryScene::slideDuration;
  static constexpr double bannerHeight = ConnectionBanner::height;

  static std::shared_ptr<HearthboxViewController> make() { return std::make_shared<HearthboxViewController>(); }
  // Registers the screen's embed segue to the tab selector in the storyboard.
  static void registerSegues(const std::string& storyboard);

  HearthboxViewController();
  ~HearthboxViewController() override;

  // --- Scene (made when the view loads) ---
  std::weak_ptr<ui::View> filterBar;
  std::weak_ptr<ui::View> filterBarSeparatorLine;
  std::weak_ptr<ui::Label> filterTitle;
  std::weak_ptr<ui::ImageView> navSelectedImage;
  std::weak_ptr<ui::View> containerView;
  std::weak_ptr<ui::ImageView> netCheckImage;
  std::weak_ptr<ui::Label> netCheckLabel;
  std::weak_ptr<ui::View> netCheckView;
  std::weak_ptr<ui::View> bmTabControllerContainer;
  std::weak_ptr<ui::Label> currentMediaTitleLabel;
  std::weak_ptr<ui::ImageView> currentImageView;
  std::weak_ptr<ui::LayoutConstraint> containerViewConstraint;
  std::weak_ptr<ui::Button> viewStyleChangedButton;
  std::weak_ptr<ui::View> bmTabBar;
  std::weak_ptr<ui::View> bottomSeparatorLine;
  std::weak_ptr<ui::Button> tapView;  // the dimming layer behind the open group chooser
  // The place of the PC server's advert, and the advert screen when someone sets one: every
  // layout gives its view the container's bounds. Nothing in the app makes one.
  std::weak_ptr<ui::View> hbxAdvContainerView;
  std::shared_ptr<HBXAdvViewController> hbxAdvController;

  // --- State ---
  BMTabBarControllerPtr bMTabBarController;
  std::weak_ptr<ui::TabBarController> tabController;
  std::weak_ptr<ui::SegmentedControl> groupSegment;  // the open group chooser
  DisplayMode displayMode = DisplayMode::thumbnail;
  MediaNodePtr node;  // the shown server's root; its children are the tabs
  // The chosen group of each tab, by the tab node's item id.
  std::map<std::string, int> groupSelectedIndexs;

  // The current tab: the tab bar controller's selected index, 0 when it is out of range or there
  // is no tab bar controller.
  int currentIndex() const;
  // The page of the current tab; none without tabs.
  MediaContainerPtr currentContainer();
  // The library kind of the current tab (the same kind for every tab of every server).
  MediaItemsRootSourceType currentRootSourceType() const;
  // Whether the tab list is shown (sliding in, open, or sliding out).
  bool isTabListOpen() const;

  // --- Actions ---
  void onFilter();
  void onGroup();
  void onViewStyleChanged();
  void onTap();
  void onSelect();
  void onMenu();
  void onShowTabBarController();

  // --- Connection banner ---
  // Stores whether a loss is being reported and shows the banner: the no-server text (which wins),
  // the loss text naming the shown server (with none shown, the last one lost), or nothing.
  void updateConnectionBanner(bool lost, bool noServer);
  void deviceAdded(const foundation::Notification& notification);
  void deviceRemoved(const foundation::Notification& notification);
  // Forgets the shown server: its tabs go, the title is the generic one again.
  void resetServer();
  // Lets go of the shown server that left the network: the banner names it, its tabs go and it is
  // no longer the chosen server.
  void serverLost();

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
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<HearthboxViewController> self() {
    return std::static_pointer_cast<HearthboxViewController>(shared_from_this());
  }
  void loadServerRoot();
  // Shows that server from now on: its root loads and its tabs are built.
  void adopt(const BABrowsingPtr& server);
  // The server whose loss is being reported, when it is registered again.
  BABrowsingPtr lostServerBack() const;
  void nodeDidLoad(const MediaNodePtr& reported);
  void buildTabs();
  ui::ViewControllerPtr makeTabContainer(const std::string& itemClass, int index);
  void loadCurrentTab();
  void applyGroupSelection();
  void toggleGroupSegment(bool closeOnly);
  void groupDidSelect(int index);
  void showTabList(bool close);
  void updateViewStyleButton();
  // Hidden exactly when the group is a folder view, for the kinds that have the switch at all.
  void setStyleButtonHiddenFor(const MediaNodePtr& group);
  void putSelectButton();
  void setContainerTop(double constant);
  MediaNodePtr currentTabNode() const;
  DisplayMode storedDisplayMode() const;
  void observeDevices();
  void stopObservingDevices();

  LibraryScene scene_;
  std::unique_ptr<ConnectionBanner> banner_;
  foundation::NotificationCenter::ObserverToken addedObserver_;
  foundation::NotificationCenter::ObserverToken removedObserver_;
};

using HearthboxViewControllerPtr = std::shared_ptr<HearthboxViewController>;
