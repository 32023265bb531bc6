#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace ui {

class NavigationController;

// Hears a navigation controller change its top controller, on the main thread: willShow before
// the transition, didShow after it.
class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShow(NavigationController& navigation, ViewController& controller, bool animated) {
    (void)navigation, (void)controller, (void)animated;
  }
  virtual void didShow(NavigationController& navigation, ViewController& controller, bool animated) {
    (void)navigation, (void)controller, (void)animated;
  }
};

// A stack of controllers, the top one's view shown under a navigation bar and above an optional
// toolbar; the bar shows the top controller's navigation item and the toolbar its toolbar items.
//
// Geometry: the bar is 44 points high just below the top safe-area inset, the toolbar 44 points
// high just above the bottom one. The top controller's view fills the area between the bars
// when they are opaque; a translucent bar (the default) lets it extend under the bar to that edge
// of the view instead, and its safe-area insets then include the bar.
//
// Transitions: a push sends the old top viewWillDisappear, the new one viewWillAppear, then (after
// the slide, `transitionDuration` on the main queue's clock, or at once without animation) the old
// one viewDidDisappear and the new one viewDidAppear; a pop the same with the roles swapped.
// Appearance events are sent only while the navigation controller itself is shown. The pushed
// controller is a child from the push on (isMovingToParent during its appearance); a popped one
// stays a child until the transition ends (isMovingFromParent during its disappearance). A new
// push or pop during a transition first finishes that one.
// Main thread only; the delegate and the controllers' events are called on the main thread.
class NavigationController : public ViewController {
 public:
  static constexpr double barHideDuration = 0.2;

  NavigationController();
  // The root becomes the first child on the first change of the stack or when the view loads.
  explicit NavigationController(ViewControllerPtr root);
  static std::shared_ptr<NavigationController> withRoot(ViewControllerPtr root) {
    return std::make_shared<NavigationController>(std::move(root));
  }
  ~NavigationController() override;

  // Bottom first.
  std::vector<ViewControllerPtr> viewControllers() const;
  ViewControllerPtr topViewController() const;
  // What this controller presents, if anything, else the top controller.
  ViewControllerPtr visibleViewController() const;

  // A controller already in the stack or in another container is refused (logged).
  void push(const ViewControllerPtr& controller, bool animated);
  // Returns the controller popped; the root is never popped (null).
  ViewControllerPtr pop(bool animated);
  // Returns the controllers popped, bottom first.
  std::vector<ViewControllerPtr> popToRoot(bool animated);
  // `controller` must be in the stack (otherwise logged, nothing popped).
  std::vector<ViewControllerPtr> popTo(const ViewControllerPtr& controller, bool animated);
  // Replaces the stack; a new top animates as a push when it was not in the stack, else as a pop.
  void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated);
  // Pushes the controller (animated); a navigation controller does not show details.
  void show(const ViewControllerPtr& controller, const std::any& sender = {}) override;
  // Above the root: the top's left bar button, else the back button; at the root, the top's own.
  bool closeForEscape() override;

  // The bar and the toolbar, and whether they show.
  const NavigationBarPtr& navigationBar() const { return navigationBar_; }
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);
  // Hidden unless shown.
  const ToolbarPtr& toolbar() const { return toolbar_; }
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated);

  // Held weakly.
  void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }

  // The frame the top controller's view gets in this controller's view now.
  graphics::Rect contentFrame();

 protected:
  void loadView() override;
  void layoutContainedViews() override;
  std::vector<ViewControllerPtr> childrenForAppearance() const override;
  bool handlesShowAction(ShowAction action) const override { return action == ShowAction::show; }

 private:
  struct Transition {
    ViewControllerPtr from;
    ViewControllerPtr to;
    std::vector<ViewControllerPtr> added;
    std::vector<ViewControllerPtr> removed;
    bool visible = false;
    bool animated = false;
    std::uint64_t generation = 0;
  };

  void adoptRoot();
  void changeStack(std::vector<ViewControllerPtr> controllers, bool animated, bool forward);
  void finishTransition();
  void refreshBars();
  void placeBars();
  void placeContent(const ViewControllerPtr& controller);

  ViewControllerPtr pendingRoot_;
  std::vector<ViewControllerPtr> stack_;
  NavigationBarPtr navigationBar_;
  ToolbarPtr toolbar_;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
  std::optional<Transition> transition_;
  std::uint64_t generation_ = 0;
};

using NavigationControllerPtr = std::shared_ptr<NavigationController>;

}  // namespace ui
