#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// What the drawer's rows hand over to the screen that owns the drawer. Called on the main thread,
// from the rows' taps.
class DRMenuProtocol {
 public:
  virtual ~DRMenuProtocol() = default;
  // Flips the drawer open or closed at once, without animation.
  virtual void toggleDrawerMenu() = 0;
  // Each closes the drawer first.
  virtual void openAccount() = 0;
  virtual void openSettings() = 0;
  virtual void openMoreProducts() = 0;
  virtual void openHelpMenu() = 0;
  // Asks before signing out.
  virtual void confirmSignOut() = 0;
  // The controller that presents what the feedback row opens.
  virtual ui::ViewController& drawerPresenter() = 0;
};

// The drawer menu of the home screen: a small panel of rows (account, settings, the maker's other
// products, feedback, info, sign out), each an icon and a label, that grows out of its top-right
// corner. It is built from the interface file "DRMenu" (see `load`); this class gives the rows
// their texts, colours, icons and tap actions, measures its own width, hides the sign-out row on
// request and offers the steps of its open and close animation. The owning screen builds a fresh
// drawer at each opening, places it and animates it.
//
// Main thread only. Row actions hold the drawer weakly and do nothing once the drawer or its
// `menuDelegate` is gone.
class DRMenu : public ui::View {
 public:
  static constexpr const char* nibName = "DRMenu";
  // The rows are this high, one point apart.
  static constexpr double rowHeight = 44;

  // A new drawer from the interface file "DRMenu" (registered on first use unless the app
  // registered its own under that name); null when the file's first object is not a DRMenu.
  static std::shared_ptr<DRMenu> load();

  DRMenu();
  explicit DRMenu(const graphics::Rect& frame);

  std::weak_ptr<DRMenuProtocol> menuDelegate;
  double s_eplislong = 1e-6;  // the scale of the closed drawer (a zero scale cannot be inverted)
  bool opened = false;

  std::weak_ptr<ui::View> signInOrUsernameView;
  std::weak_ptr<ui::Label> signInOrUsernameLabel;
  std::weak_ptr<ui::ImageView> signInOrUsernameIcon;
  std::weak_ptr<ui::View> settingView;
  std::weak_ptr<ui::ImageView> settingsIcon;
  std::weak_ptr<ui::Label> settingLabel;
  std::weak_ptr<ui::View> exploreView;
  std::weak_ptr<ui::ImageView> exploreIcon;
  std::weak_ptr<ui::Label> exploreLabel;
  std::weak_ptr<ui::View> infoView;
  std::weak_ptr<ui::Label> infoLabel;
  std::weak_ptr<ui::ImageView> infoIcon;
  std::weak_ptr<ui::View> feedbackView;
  std::weak_ptr<ui::Label> feedbackLabel;
  std::weak_ptr<ui::ImageView> feedbackIcon;
  std::weak_ptr<ui::View> signOutView;
  std::weak_ptr<ui::Label> signOutLabel;
  std::weak_ptr<ui::ImageView> signOutIcon;
  std::weak_ptr<ui::LayoutConstraint> menuHeight;
  std::weak_ptr<ui::LayoutConstraint> signOutTopToInfoBottomConstraint;

  // After the interface file connected the outlets: the corner to turn about, the rows' actions,
  // texts, colours and icons. The account row's text is the owner's to write.
  void awakeFromNib();

  // The widest row text, measured on one line, plus 50 points for the icon and margins.
  double menuWidth() const;
  // Hides the sign-out row when asked and sizes the panel to the rows shown (45 points a row, less
  // one).
  void hideRows(bool hideSignOut);

  void expandAnimation();
  void collapseAnimation();
  // Hides the drawer and turns its transform back to the identity.
  void collapseCompletion();

 private:
  void addRowAction(const std::weak_ptr<ui::View>& row, void (*action)(DRMenu& menu, DRMenuProtocol& owner));
};

using DRMenuPtr = std::shared_ptr<DRMenu>;
