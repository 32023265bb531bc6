#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/DRMenu.h"
#include "app/help/TutorialViewControllerDelegate.h"
#include "app/model/BABrowsing.h"
#include "app/model/MediaNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/DocumentPickerViewController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/ViewController.h"

class UPnPControlPoint;

// A node of the home screen's source tree.
class MenuModel {
 public:
  std::string title;     // the row's text
  std::string subTitle;  // a server row's address; empty otherwise
  // What the row stands for: "local", "photos", "files", "youtube", "remote", or a server's id.
  std::string tag;
  std::vector<std::shared_ptr<MenuModel>> children;
};

using MenuModelPtr = std::shared_ptr<MenuModel>;

// The home screen, the root of the window: the maker's logo, a two-level tree of sources (this
// computer's photos and music, picked files, the video site, and the media servers found on the
// network) and a bottom bar that counts the servers and renderers found and links to the
// connection check. A row opens its source's screen; three taps on the logo restart discovery.
// It also owns the drawer menu behind the profile button (account, settings, products, feedback,
// help, sign out), the notices of devices found and lost, the compatibility alert of an old PC
// server, and the store rating prompt.
//
// Made once at launch with `make` and kept for the life of the process. Main thread only: the
// device notifications are observed on the main queue while the screen is visible, the account
// notifications for its whole life; delayed steps hold the screen weakly.
class HomeViewController : public ui::ViewController,
                           public ui::TreeViewDataSource,
                           public ui::TreeViewDelegate,
                           public ui::DocumentPickerDelegate,
                           public TutorialViewControllerDelegate,
                           public DRMenuProtocol {
 public:
  // How long a device notice stays before the count line comes back.
  static constexpr double deviceFoundNoticeSeconds = 3.0;
  static constexpr double deviceRemovedNoticeSeconds = 2.0;
  // The delay of the first-start tutorial and of the discovery restart.
  static constexpr double tutorialDelaySeconds = 1.0;

  static std::shared_ptr<HomeViewController> make() { return std::make_shared<HomeViewController>(); }
  HomeViewController() = default;
  ~HomeViewController() override;

  const ui::TreeViewPtr treeView = ui::TreeView::make();
  const ui::ViewPtr bottomView = ui::View::make();
  const ui::ImageViewPtr logoView = std::make_shared<ui::ImageView>();
  const ui::LabelPtr deviceNotificationLabel = ui::Label::make();
  const ui::LabelPtr checkLabel = ui::Label::make();
  DRMenuPtr drMenu;
  const ui::ViewPtr backView = ui::View::make();
  ui::ButtonPtr profileButton;
  ui::LabelPtr meLabel;
  std::shared_ptr<ui::NavigationController> youtubeNaviControler;
  ui::ViewControllerPtr tutorialViewController;
  const MenuModelPtr menuModel = std::make_shared<MenuModel>();

  // The control point that the logo restarts: the shared one unless set (tests give one over an
  // explorer that opens no sockets).
  void setControlPoint(std::shared_ptr<UPnPControlPoint> controlPoint) { controlPoint_ = std::move(controlPoint); }

  // Escape closes the open drawer, else ends a sign-in that waits for the browser.
  bool performEscape() override;

  // --- The source tree ---
  void buildMenuModel();
  // Rebuilds the server rows under "play_from_pc" from the registry and unfolds every top row.
  void reloadServers();
  // "Found 2 media servers and 1 play-to device" with the registry's numbers.
  std::string deviceCountText() const;
  // What a tap on a row does (after the tree's own unfolding).
  void handleSelection(const MenuModelPtr& item);
  // 0 the local gallery, 1 the selected server's library, 2 the media-server list, 3 the video
  // site: pushed on a phone, in a split view presented on a tablet.
  void openSource(int kind);
  ui::ViewControllerPtr instantiateBrowser(int kind);
  std::shared_ptr<ui::SplitViewController> makeSplitView(int kind);
  void openYouTube();
  void youtubePageDidDismiss();
  void showConnectionCheck();
  void showTutorial();
  void showCompatibilityAlert();
  // The preview screen over the picked files, in the order given; nothing for none.
  void openPickedFiles(const std::vector<MediaNodePtr>& nodes);

  // --- Actions ---
  void onLogoTap();
  void onProfile();
  void deviceAdded(const foundation::Notification& notification);
  void deviceRemoved(const foundation::Notification& notification);

  // --- The drawer ---
  void setupDrawerMenu();
  void openDrawerMenu();
  void closeDrawerMenu();
  void toggleDrawerMenu() override;
  void openAccount() override;
  void openSettings() override;
  void confirmSignOut() override;
  void openHelpMenu() override;
  void openMoreProducts() override;
  ui::ViewController& drawerPresenter() override { return *this; }
  // The usage event of a product action (with its log line), when the user takes part in the
  // product-improvement programme.
  void onExplore(const std::string& event, const std::string& logLine);

  // --- Tree view ---
  int numberOfChildren(ui::TreeView& treeView, const ui::TreeItem& item) override;
  ui::TreeItem child(ui::TreeView& treeView, int index, const ui::TreeItem& item) override;
  ui::TableViewCellPtr cellForItem(ui::TreeView& treeView, const ui::TreeItem& item) override;
  double heightForRow(ui::TreeView& treeView, const ui::TreeItem& item) override;
  void willDisplayCell(ui::TreeView& treeView, const ui::TableViewCellPtr& cell, const ui::TreeItem& item) override;
  void didSelectRow(ui::TreeView& treeView, const ui::TreeItem& item) override;
  void didExpand(ui::TreeView& treeView, const ui::TreeItem& item) override;
  void didCollapse(ui::TreeView& treeView, const ui::TreeItem& item) override;

  // --- Document picker ---
  void didPickDocumentsAt(ui::DocumentPickerViewController& picker,
                          const std::vector<std::filesystem::path>& urls) override;

  // --- Tutorial ---
  void tutorialViewControllerWithDidSkip(ui::ViewController& tutorial) override;

  ui::InterfaceOrientationMask supportedInterfaceOrientations() const override;

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void updateViewConstraints() override;
  void viewWillTransition(graphics::Size size) override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;

 private:
  std::shared_ptr<HomeViewController> self() {
    return std::static_pointer_cast<HomeViewController>(shared_from_this());
  }
  // The tree's items are the menu's own nodes.
  MenuModelPtr modelOf(const ui::TreeItem& item) const;
  // Where the logo goes in the view's current size: its size, its distance below the top guide
  // and from the left edge (a phone's left inset is 42 until the first constraint update).
  struct LogoPlace {
    graphics::Size size;
    double top = 0;
    double left = 0;
  };
  LogoPlace logoPlace(bool atLoad) const;
  void layoutLogo();
  void showDeviceNotice(const std::string& key, const std::string& name, double seconds);
  void presentReviewPromptIfDue();
  std::shared_ptr<UPnPControlPoint> controlPoint();

  std::shared_ptr<UPnPControlPoint> controlPoint_;
  // The size the last resize of the window gave the view.
  std::optional<graphics::Size> transitionSize_;
  ui::LayoutConstraintPtr logoTop_;
  ui::LayoutConstraintPtr logoLeft_;
  ui::LayoutConstraintPtr logoWidth_;
  ui::LayoutConstraintPtr logoHeight_;
  foundation::NotificationCenter::ObserverToken signInObserver_;
  foundation::NotificationCenter::ObserverToken signOutObserver_;
  foundation::NotificationCenter::ObserverToken addedObserver_;
  foundation::NotificationCenter::ObserverToken removedObserver_;
};
