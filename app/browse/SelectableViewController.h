#pragma once

#include <memory>
#include <vector>

#include "app/browse/MediaContainerProtocol.h"
#include "app/model/BABrowsing.h"
#include "app/model/MediaNode.h"
#include "app/services/DisplayModeManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

class ConnectionBanner;

// The children of one browse node, as a list (the media table, scene "tableViewController") or as
// a grid of thumbnails (the media grid, scene "collectionViewController"), with an optional top
// bar whose switch swaps the two. It hosts exactly one of them as its child and drives it only
// through MediaContainerProtocol; a swap hands the selection (mode and items) to the new child.
//
// The form follows, first to last: folders and media-server nodes are listed; music and other
// non-visual sources list group-like nodes and show others as a grid; visual sources show the
// form stored for them in DisplayModeManager. A grid that this build cannot make (its scene is
// not registered) is logged and the list stays.
//
// Made by the storyboard "Main" (scene "selectableViewController"); the host sets `isTableView`,
// `shouldHideNavBar`, `shouldHideTopView`, `delegate` and the title before the view loads, then
// hands over the node with setNode. A list that pushes the screen for a folder sets
// `followsServer`: no library hosts such a screen, so it follows the folder's media server itself.
// Main thread only.
class SelectableViewController : public ui::ViewController, public MediaContainerProtocol {
 public:
  static constexpr const char* sceneIdentifier = "selectableViewController";
  static constexpr const char* tableSceneIdentifier = "tableViewController";
  static constexpr const char* gridSceneIdentifier = "collectionViewController";
  static constexpr double topBarHeight = 44;
  // The phone's tab bar, which video libraries leave room for.
  static constexpr double tabBarInset = -49;

  static std::shared_ptr<SelectableViewController> make() { return std::make_shared<SelectableViewController>(); }
  SelectableViewController();
  ~SelectableViewController() override;

  // --- Set by the host before the view loads ---
  bool isTableView = false;  // the first child is the list (else the grid)
  bool shouldHideNavBar = false;
  bool shouldHideTopView = false;
  std::weak_ptr<SelectStatusDelegate> delegate;
  // A folder of a registered media server: while that server is away (seen leaving, or found gone
  // when the screen shows again) the screen shows the loss as the library does, the banner naming
  // the server, and the folder's rows are gone; the server's return, seen the same ways, takes the
  // banner away and loads the folder again from it.
  bool followsServer = false;

  // --- State ---
  bool isSelecting = false;
  DisplayMode displayMode = DisplayMode::thumbnail;
  MediaNodePtr node;
  bool isGroup = false;
  MediaFilter mediaFilter = MediaFilter::all;
  MediaItemsRootSourceType rootSourceType = MediaItemsRootSourceType::mediaItemsRootSourceType_Others;
  ui::ViewControllerPtr contentViewController;
  // Distance of the child's area from the bottom (negative: room for a tab bar) and from the top
  // (the top bar's height, 0 once the bar is hidden).
  double contentViewBottomOffset = 0;
  double containerViewConstraint = topBarHeight;

  // --- Views (made when the view loads) ---
  const ui::ViewPtr& topView() const { return topView_; }
  const ui::ViewPtr& separatorLine() const { return separatorLine_; }
  const ui::ViewPtr& contentView() const { return contentView_; }
  const ui::LabelPtr& thumbnailListLabel() const { return thumbnailListLabel_; }
  const ui::ButtonPtr& viewStyleChangedButton() const { return viewStyleChangedButton_; }

  // The current child, made on first use (list or grid by `isTableView`).
  MediaContainerPtr container();
  // Puts the "Select" button on this screen's navigation item; the children call it when their
  // items can be selected.
  void showSelectButton();
  // Hides the tab bar of the enclosing tab bar controller; its height, 0 without one.
  double hideTabBar();

  // "deviceAdded" and "deviceRemoved", heard while the screen shows.
  void deviceAdded(const foundation::Notification& notification);
  void deviceRemoved(const foundation::Notification& notification);

  // --- Actions ---
  void onSelect();
  void onSelectAll();
  void onUnSelectAll();
  void onViewStyleChanged();
  void onDone();

  // --- MediaContainerProtocol ---
  void setNode(const MediaNodePtr& node, MediaFilter filter, bool isGroup,
               MediaItemsRootSourceType rootSourceType) override;
  void beginSelection(const ui::NavigationItemPtr& navigationItem) override;
  void setShowWaiting(bool show) override;
  void setContainerViewController(const ui::ViewControllerPtr& viewController) override;
  void selectAll(bool select) override;
  void setDisplayMode(DisplayMode mode) override;
  std::vector<ui::IndexPath> selectedItems() override;
  void setSelectedItems(const std::vector<ui::IndexPath>& items) override;
  void endSelection(bool cancel) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<SelectableViewController> self() {
    return std::static_pointer_cast<SelectableViewController>(shared_from_this());
  }
  ui::ViewControllerPtr makeChild(DisplayMode mode);
  bool childIsTable() const;
  void ensureForm(DisplayMode mode);
  void updateStyleControls();
  void installChildView();
  // Compares the followed server's presence with what the screen shows, and mends the difference.
  void checkServer();
  bool isFollowed(const foundation::Notification& notification) const;
  void showServerLoss();
  void serverReturned(const BABrowsingPtr& server);
  void stopObservingServer();

  ui::ViewPtr topView_;
  ui::ViewPtr separatorLine_;
  ui::ViewPtr contentView_;
  ui::LabelPtr thumbnailListLabel_;
  ui::ButtonPtr viewStyleChangedButton_;
  std::unique_ptr<ConnectionBanner> banner_;
  // The media server whose folder shows, when the screen follows one.
  BABrowsingPtr followed_;
  // The folder while its server is away (`node` is none then).
  MediaNodePtr lostNode_;
};
