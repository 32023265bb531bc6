#pragma once

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace ui {

class SplitViewController;

// How the two columns of an expanded split view share the screen, with the platform's raw values
// (each under its older and newer name).
enum class SplitDisplayMode {
  automatic = 0,
  primaryHidden = 1,
  secondaryOnly = 1,
  allVisible = 2,
  oneBesideSecondary = 2,
  primaryOverlay = 3,
  oneOverSecondary = 3,
};

// Called on the main thread. Each "return false" hands the case back to the split view's own way.
class SplitViewControllerDelegate {
 public:
  virtual ~SplitViewControllerDelegate() = default;
  // Before the display mode changes (also through the display-mode button).
  virtual void splitViewControllerWillChangeToDisplayMode(SplitViewController& split, SplitDisplayMode mode) {
    (void)split, (void)mode;
  }
  // For showDetailViewController; true means the delegate showed it.
  virtual bool splitViewControllerShowDetail(SplitViewController& split, const ViewControllerPtr& controller) {
    (void)split, (void)controller;
    return false;
  }
  // For show; true means the delegate showed it.
  virtual bool splitViewControllerShow(SplitViewController& split, const ViewControllerPtr& controller) {
    (void)split, (void)controller;
    return false;
  }
  // When the split view becomes too narrow for two columns; true means the delegate dealt with
  // the secondary controller (the split view then just takes it off screen).
  virtual bool splitViewControllerCollapseSecondary(SplitViewController& split, const ViewControllerPtr& secondary,
                                                    const ViewControllerPtr& primary) {
    (void)split, (void)secondary, (void)primary;
    return false;
  }
  // When it is wide enough again: the controller for the secondary column, or null for the
  // split view's own choice.
  virtual ViewControllerPtr splitViewControllerSeparateSecondary(SplitViewController& split,
                                                                 const ViewControllerPtr& primary) {
    (void)split, (void)primary;
    return nullptr;
  }
};

// Two columns side by side: a primary one (a list) and a secondary one (the detail).
//
// Expanded (wider than `compactWidthLimit`), the display mode places them: all visible puts the
// primary column at the left and the secondary in the rest; primary overlay lays the primary
// column over the left of a full-width secondary; primary hidden moves the primary column out
// to the left. Automatic means all visible in a landscape view and primary hidden in a portrait
// one. The primary column is `primaryColumnWidth` wide. A change of the preferred mode places
// the columns at once, so a change made inside View::animate slides them.
//
// A primary column laid over the secondary stays until the user hides it: its button, a click on
// the secondary beside it, which hides it as the button does and goes no further (what lies under
// the click does not take it), or Escape, which reaches the column's own drop-downs and pushed
// screens first and then hides the column before anything of the secondary hears it. An expanded primary column draws nothing outside itself (a
// drop-down's shadow inside it stops at its edge).
//
// Collapsed (narrower, in a compact horizontal size class: a tablet's split view never
// collapses), only the primary column shows, over the whole view. On collapsing, the
// delegate may take the secondary controller; otherwise it is pushed onto the primary when that
// is a navigation controller (and is not one itself), or just leaves the screen. On separating,
// the secondary comes back from the delegate, or off the primary's stack, or as it was.
// `viewControllers` then lists the primary only.
//
// The shown columns hear this controller's appearance events; a column that comes or goes while
// it is on screen hears its own. There is no edge-swipe gesture: the primary column moves only
// through the display mode and its button. Main thread only.
class SplitViewController : public ViewController {
 public:
  static constexpr double automaticDimension = -1;
  static constexpr double defaultPrimaryColumnWidth = 320;
  // Views at most this wide collapse; the same line the window draws between phone and tablet.
  static constexpr double compactWidthLimit = 700;

  SplitViewController();

  // Primary first, secondary last.
  std::vector<ViewControllerPtr> viewControllers() const;
  // One controller gives a primary column only; more than two keep the first and the last.
  void setViewControllers(std::vector<ViewControllerPtr> controllers);

  SplitDisplayMode preferredDisplayMode() const { return preferred_; }
  void setPreferredDisplayMode(SplitDisplayMode mode);
  // Never automatic.
  SplitDisplayMode displayMode() const { return displayMode_; }
  bool isCollapsed() const { return collapsed_; }

  // Each automaticDimension unless set: the primary column is the fraction of the view's width
  // (320 points for automatic), kept between the minimum and the maximum, and never wider than
  // the view.
  double preferredPrimaryColumnWidthFraction() const { return fraction_; }
  void setPreferredPrimaryColumnWidthFraction(double fraction);
  double minimumPrimaryColumnWidth() const { return minimumWidth_; }
  void setMinimumPrimaryColumnWidth(double width);
  double maximumPrimaryColumnWidth() const { return maximumWidth_; }
  void setMaximumPrimaryColumnWidth(double width);
  // For the view's current width (the view loads).
  double primaryColumnWidth();

  // Shows a hidden primary column (in the last mode that showed it) or hides a shown one,
  // animated; titled with the primary controller's title ("Menu" without one). The same item for
  // the controller's life, meant for the secondary column's navigation bar. Does nothing while
  // collapsed.
  const BarButtonItemPtr& displayModeButtonItem();

  // Stored for the platform's sake; no gesture reveals the primary column.
  bool presentsWithGesture() const { return presentsWithGesture_; }
  void setPresentsWithGesture(bool value) { presentsWithGesture_ = value; }

  // Puts the controller in the secondary column (pushed onto a navigation-controller primary
  // while collapsed), unless the delegate shows it.
  void showDetailViewController(const ViewControllerPtr& controller, const std::any& sender = {}) override;
  // Pushes the controller onto a navigation-controller primary, else makes it the primary,
  // unless the delegate shows it.
  void show(const ViewControllerPtr& controller, const std::any& sender = {}) override;

  // Escape goes one screen back in a column the user sees that has one to go back to, the
  // primary column first (it lies over or beside the other); with none, the split view closes as
  // a presented screen does (the close button of a shown column's root, else it is dismissed). An
  // overlaid primary column takes Escape before this (see above).
  bool closeForEscape() override;

  std::shared_ptr<SplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::weak_ptr<SplitViewControllerDelegate>& delegate) { delegate_ = delegate; }

 protected:
  void loadView() override;
  void layoutContainedViews() override;
  std::vector<ViewControllerPtr> childrenForAppearance() const override;
  // The step back inside a shown column of closeForEscape; false when no shown column has a
  // screen to go back from.
  bool stepBackInColumn();
  // Whether a click beside the overlaid primary column (or Escape) hides it (true); false keeps
  // it, and the click still goes no further.
  virtual bool hidesOverlaidPrimaryOnClickBeside() { return true; }
  bool handlesShowAction(ShowAction action) const override {
    (void)action;
    return true;
  }

 private:
  void setColumns(ViewControllerPtr primary, ViewControllerPtr secondary);
  SplitDisplayMode resolvedMode() const;
  // Brings the collapsed state, the display mode, the columns' views and their appearance in
  // line with the view's size and the settings.
  void update();
  void updateOnce();
  void arrangeViews();
  // Takes the controller out of this container, with its disappearance when it was shown.
  void detach(const ViewControllerPtr& controller);
  void adopt(const ViewControllerPtr& controller);
  void collapse();
  void separate();
  void placeColumns();
  void toggleDisplayMode();
  bool wantsShown(const ViewControllerPtr& controller) const;
  void refreshButtonTitle();
  // The clear cover between an overlaid primary column and the secondary, there only in that mode.
  void arrangeCover(const ViewPtr& root);

  ViewControllerPtr primary_;
  ViewControllerPtr secondary_;
  // The secondary controller pushed onto the primary's stack by the collapse.
  ViewControllerPtr pushedSecondary_;
  // The columns that heard (or would hear) appearance as shown.
  std::vector<ViewControllerPtr> shown_;
  SplitDisplayMode preferred_ = SplitDisplayMode::automatic;
  SplitDisplayMode displayMode_ = SplitDisplayMode::primaryHidden;
  std::optional<SplitDisplayMode> lastShownMode_;
  bool collapsed_ = false;
  bool updating_ = false;
  bool updateAgain_ = false;
  double fraction_ = automaticDimension;
  double minimumWidth_ = automaticDimension;
  double maximumWidth_ = automaticDimension;
  bool presentsWithGesture_ = true;
  BarButtonItemPtr displayModeButton_;
  ViewPtr cover_;
  std::weak_ptr<SplitViewControllerDelegate> delegate_;
};

using SplitViewControllerPtr = std::shared_ptr<SplitViewController>;

}  // namespace ui
