#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/DeviceInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

class ViewController;
class NavigationController;
class NavigationItem;
class BarButtonItem;
class StoryboardSegue;
class TabBarController;
class SplitViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;
using NavigationItemPtr = std::shared_ptr<NavigationItem>;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

// The platform's raw values.
enum class InterfaceOrientation {
  unknown = 0,
  portrait = 1,
  portraitUpsideDown = 2,
  landscapeRight = 3,
  landscapeLeft = 4
};

enum class InterfaceOrientationMask : unsigned {
  portrait = 1u << 1,
  portraitUpsideDown = 1u << 2,
  landscapeRight = 1u << 3,
  landscapeLeft = 1u << 4,
  landscape = (1u << 3) | (1u << 4),
  allButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
  all = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
};

constexpr InterfaceOrientationMask operator|(InterfaceOrientationMask a, InterfaceOrientationMask b) {
  return static_cast<InterfaceOrientationMask>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// Whether the mask allows the orientation.
constexpr bool supports(InterfaceOrientationMask mask, InterfaceOrientation orientation) {
  return (static_cast<unsigned>(mask) & (1u << static_cast<unsigned>(orientation))) != 0;
}
constexpr bool isLandscape(InterfaceOrientation orientation) {
  return orientation == InterfaceOrientation::landscapeLeft || orientation == InterfaceOrientation::landscapeRight;
}

enum class ModalPresentationStyle {
  fullScreen,          // covers the window; the presenter's view leaves the window until dismissed
  pageSheet,           // a card below the top safe area; the presenter stays visible behind it
  formSheet,           // centred on a tablet, a page sheet on a phone
  overFullScreen,      // covers the window over the presenter, which stays in place
  overCurrentContext,  // covers the view of the nearest controller that defines the context
  popover,             // anchored at its source on a tablet, a page sheet on a phone
  automatic,           // a page sheet
};

// How the presented view comes in (and goes out, the reverse). Headless, the flip and the curl
// show as a cross-fade.
enum class ModalTransitionStyle { coverVertical, flipHorizontal, crossDissolve, partialCurl };

enum class StatusBarStyle { defaultStyle, lightContent, darkContent };
enum class StatusBarAnimation { none, fade, slide };

enum class UserInterfaceSizeClass { unspecified, compact, regular };

struct TraitCollection {
  foundation::UserInterfaceIdiom userInterfaceIdiom = foundation::UserInterfaceIdiom::phone;
  UserInterfaceSizeClass horizontalSizeClass = UserInterfaceSizeClass::compact;
  UserInterfaceSizeClass verticalSizeClass = UserInterfaceSizeClass::regular;
};

// What a tab bar shows for a controller.
struct TabBarItem {
  std::optional<std::string> title;
  std::optional<graphics::Image> image;
  std::optional<graphics::Image> selectedImage;
  int tag = 0;
};

// Where a popover presentation points to: a bar button item, or a rectangle in a view.
struct PopoverAnchor {
  std::weak_ptr<BarButtonItem> barButtonItem;
  std::weak_ptr<View> sourceView;
  graphics::Rect sourceRect;
};

// A controller of one screen's view, with the life cycle of the phone toolkit:
// - `view()` loads the view on first use (`loadView`, then `viewDidLoad` once).
// - Appearance: viewWillAppear / viewDidAppear / viewWillDisappear / viewDidDisappear, always in
//   balanced pairs, a controller's own call first, then its children's (those whose views are in
//   its view's tree). Containers that switch children themselves call beginAppearanceTransition /
//   endAppearanceTransition on them. Input follows the views, not the transitions: what a
//   double-click's second press reaches is the view the dispatcher finds under it, whatever ran
//   between the presses (EventDispatcher).
// - Layout: updateViewConstraints in the constraint-update phase of a pass when the view needs it
//   (once before its first layout, then after view()->setNeedsUpdateConstraints()), and
//   viewWillLayoutSubviews / viewDidLayoutSubviews around each layout pass of the view's own
//   layoutSubviews. A view that appears is laid out between viewWillAppear and viewDidAppear.
// - Presentation (`present`/`dismiss`) puts the presented view into the window over the presenter.
//   Full screen: presenter willDisappear, presented willAppear, (animation), presented didAppear,
//   presenter didDisappear, completion; dismissal the same with the roles swapped. Other styles
//   leave the presenter's view on screen and send it nothing. Animations take
//   `transitionDuration` on the main queue's clock; without animation the transition happens
//   inside the call. Completions always run later, on the main queue, after the events.
// Main thread only; every callback runs on the main thread.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  static constexpr double transitionDuration = 0.3;

  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  template <typename T = ViewController, typename... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }

  // --- The view ---
  // Loads it when needed.
  const ViewPtr& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // The loaded view or null, without loading.
  const ViewPtr& viewIfLoaded() const { return view_; }
  // For `loadView` (or before the view loads): makes `view` this controller's view.
  void setView(ViewPtr view);
  void loadViewIfNeeded() { view(); }

  // --- Identity ---
  const std::optional<std::string>& title() const { return title_; }
  // Also the title of the navigation item and of the tab bar item.
  void setTitle(std::optional<std::string> title);
  // Made on first use.
  const NavigationItemPtr& navigationItem();
  TabBarItem& tabBarItem() { return tabBarItem_; }
  // What a navigation controller's toolbar shows while this controller is on top.
  const std::vector<BarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated = false);

  // --- Containment ---
  ViewControllerPtr parent() const { return parent_.lock(); }
  const std::vector<ViewControllerPtr>& children() const { return children_; }
  // Calls child->willMove(this) first; the container adds the child's view and then calls
  // child->didMove(this). A child of another parent leaves it first.
  void addChild(const ViewControllerPtr& child);
  // Calls didMove(nullptr) after; the container calls willMove(nullptr) and removes the view
  // before.
  void removeFromParent();
  virtual void willMove(ViewController* parent) { (void)parent; }
  virtual void didMove(ViewController* parent) { (void)parent; }
  // The nearest navigation, tab bar or split view controller among the ancestors.
  std::shared_ptr<NavigationController> navigationController();
  std::shared_ptr<TabBarController> tabBarController();
  std::shared_ptr<SplitViewController> splitViewController();

  // --- Appearance ---
  // Sends viewWillAppear (appearing) or viewWillDisappear to this controller and its children;
  // a call that would repeat the current direction does nothing. End sends the matching did.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  // True from viewWillAppear until viewWillDisappear.
  bool isShown() const;
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  bool isMovingToParent() const { return movingToParent_; }
  bool isMovingFromParent() const { return movingFromParent_; }
  // Set by containers around the appearance events of a child they add or remove.
  void setMovingToParent(bool value) { movingToParent_ = value; }
  void setMovingFromParent(bool value) { movingFromParent_ = value; }

  // --- Presentation ---
  // Presents from the presentation context: the topmost ancestor, or for overCurrentContext the
  // nearest one that defines the context. Refused (logged, completion not run) when that context
  // already presents a controller, when `controller` is already shown somewhere, or while a
  // transition of the context runs.
  void present(const ViewControllerPtr& controller, bool animated, std::function<void()> completion = {});
  // Sent to a controller that presents (itself or through its ancestors): takes down what it
  // presented and everything above that. Sent to a presented controller that presents nothing:
  // asks its presenter to take it down. Sent during a transition: runs when it ends. With nothing
  // to dismiss only the completion runs.
  void dismiss(bool animated, std::function<void()> completion = {});
  // The controller presented by this one or by its presentation context (an ancestor).
  ViewControllerPtr presentedViewController() const;
  // The controller that presented this one or one of its ancestors.
  ViewControllerPtr presentingViewController() const;
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
  bool definesPresentationContext() const { return definesPresentationContext_; }
  void setDefinesPresentationContext(bool value) { definesPresentationContext_ = value; }
  // For popover presentation.
  PopoverAnchor& popoverAnchor() { return popoverAnchor_; }
  // The size a popover or form sheet wants; zero for the platform's default.
  graphics::Size preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(graphics::Size size) { preferredContentSize_ = size; }

  // --- Showing another controller ---
  // What a controller asks of the containers around it, without knowing which they are.
  enum class ShowAction { show, showDetail };
  // Shows `controller` (animated) through the nearest of this controller and its parents that
  // handles it: a navigation controller pushes it, a split view controller shows it its own way.
  // With none of them (a presented controller's presenter does not count), this controller
  // presents it. `sender` is what asked (a cell, a button); it is handed on.
  virtual void show(const ViewControllerPtr& controller, const std::any& sender = {});
  // The same for a detail: a split view controller puts it in its secondary column (or pushes it
  // while collapsed); a navigation controller does not handle it, so with no split view around,
  // this controller presents it.
  virtual void showDetailViewController(const ViewControllerPtr& controller, const std::any& sender = {});
  // This controller or the nearest of its parents that handles the action; null when none does.
  ViewControllerPtr targetViewController(ShowAction action);

  // --- Constraints ---
  // Heard instead of the view's updateConstraints when the view's update phase runs. The default
  // runs the view's updateConstraints (which clears its flag); overrides make or change their
  // constraints and call it last.
  virtual void updateViewConstraints();

  // --- Segues ---
  // Before a segue from this controller shows its destination; `sender` is what started it.
  virtual void prepareForSegue(StoryboardSegue& segue, const std::any& sender) { (void)segue, (void)sender; }

  // --- Rotation and traits (answers for the window; the defaults are the platform's) ---
  // All four on a tablet, all but upside down on a phone.
  virtual InterfaceOrientationMask supportedInterfaceOrientations() const;
  virtual bool shouldAutorotate() const { return true; }
  virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
    return InterfaceOrientation::portrait;
  }
  // The idiom of the device and size classes that follow from it.
  TraitCollection traitCollection() const;
  // The orientation of the window this controller's view is in (portrait when none).
  InterfaceOrientation interfaceOrientation() const;

  // --- First responder and remote-control events ---
  // A controller may be the first responder, the one that gets remote-control events first, as a
  // view may; becoming it resigns the current one, view or controller. Only a controller held by a
  // shared_ptr can become it. All return whether the change happened. The default answers false.
  virtual bool canBecomeFirstResponder() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  // The current one, if any (null while a view is the first responder).
  static ViewControllerPtr firstResponder();
  // The default hands the event to the next responder: the presenting controller when this one
  // is presented, else the superview of this controller's view, else the parent; past them, the
  // application's receivers. Overrides that handle it do not call up.
  virtual void remoteControlReceived(const RemoteControlEvent& event);

  // --- Escape (ui::keyboard::escape) ---
  // Offered to the controllers whose views are in front of or inside the top-most screen, front
  // first: one that shows something passing (a picker, a drawer, a wait it can end) closes it and
  // returns true. The default returns false.
  virtual bool performEscape() { return false; }
  // Asked of the top-most screen when nothing in it took the key: it goes as its close, cancel or
  // back button would. The default, for a presented controller or one pushed over another, taps
  // its left bar button when that has an action and is enabled, else dismisses it when presented;
  // a navigation controller goes back a screen (the top's left button or the back button) and
  // closes itself at its root. Returns whether anything happened; the window's root never goes.
  virtual bool closeForEscape();

  // --- Status bar (answers the status bar reads) ---
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::defaultStyle; }
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual StatusBarAnimation preferredStatusBarUpdateAnimation() const { return StatusBarAnimation::fade; }
  // Asks the status bar to read the answers again; counts the requests (what the user sees changes
  // only where the answers did).
  void setNeedsStatusBarAppearanceUpdate();
  std::uint64_t statusBarAppearanceUpdates() const { return statusBarUpdates_; }

 protected:
  // Makes the view; the default makes a plain one with a white background. Overrides call
  // setView and do not call this one.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Before the window takes a new size (children and presented controllers hear it too).
  virtual void viewWillTransition(graphics::Size size) { (void)size; }
  // Around a rotation of the window: before it, inside its animation (the new size is set), and
  // after it with the orientation it had.
  virtual void willRotate(InterfaceOrientation orientation, double duration) { (void)orientation, (void)duration; }
  virtual void willAnimateRotation(InterfaceOrientation orientation, double duration) {
    (void)orientation, (void)duration;
  }
  virtual void didRotate(InterfaceOrientation fromOrientation) { (void)fromOrientation; }
  // Whether appearance events reach the children automatically; containers that switch their
  // children in transitions of their own still forward the events of their own appearance.
  virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
  // The children that hear this controller's appearance events: by default those whose views
  // are in this controller's view tree.
  virtual std::vector<ViewControllerPtr> childrenForAppearance() const;
  // For containers: places the children's views and bars in a layout pass of the view, after
  // its layoutSubviews and before viewDidLayoutSubviews (so overrides of the events need not
  // call up). The default does nothing.
  virtual void layoutContainedViews() {}
  // Whether this controller's own show or showDetailViewController shows the controller itself
  // (containers that override them answer true).
  virtual bool handlesShowAction(ShowAction action) const {
    (void)action;
    return false;
  }

 private:
  friend void setRootViewController(const WindowPtr& window, const ViewControllerPtr& controller);
  friend bool rotateWindow(const WindowPtr& window, InterfaceOrientation orientation);
  friend void resizeWindow(const WindowPtr& window, graphics::Size size);

  enum class AppearState { disappeared, appearing, appeared, disappearing };

  void installLayoutHook();
  ViewController* presentationContext(ModalPresentationStyle style);
  // Where this controller's view goes when `context` presents it in `window`, by its style.
  graphics::Rect presentationFrame(const ViewController& context, const Window& window) const;
  // After the window took a new size: the views presented from this controller, its children
  // and everything above them that do not follow the window by themselves (sheets, popovers,
  // views over a context) are placed again for it.
  void placePresentedViews(const Window& window);
  // The controllers this one presents, one above the other, first first.
  std::vector<ViewControllerPtr> presentedChain() const;
  void dismissPresented(bool animated, std::function<void()> completion);
  void runAfterTransition();
  void forwardTransition(graphics::Size size);
  void forwardRotation(int phase, InterfaceOrientation orientation, double duration);

  ViewPtr view_;
  bool loading_ = false;
  std::optional<std::string> title_;
  NavigationItemPtr navigationItem_;
  TabBarItem tabBarItem_;
  std::vector<BarButtonItemPtr> toolbarItems_;
  std::weak_ptr<ViewController> parent_;
  std::vector<ViewControllerPtr> children_;

  ViewControllerPtr presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::automatic;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::coverVertical;
  bool definesPresentationContext_ = false;
  PopoverAnchor popoverAnchor_;
  graphics::Size preferredContentSize_;
  // Views of controllers below a full-screen presentation, taken out of the window until it is
  // dismissed (bottom first).
  std::vector<ViewPtr> coveredViews_;
  std::weak_ptr<Window> coveredWindow_;
  bool transitioning_ = false;  // a presentation or dismissal from this context is running
  std::vector<std::function<void()>> afterTransition_;

  AppearState appearState_ = AppearState::disappeared;
  bool appearAnimated_ = false;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  bool movingToParent_ = false;
  bool movingFromParent_ = false;
  std::uint64_t statusBarUpdates_ = 0;
};

// --- The window's root controller ---
// Installs the controller's view filling the window (resizing with it) and sends it the
// appearance events (not animated) at once; the previous root's view leaves the window with its
// disappearance events. Null removes the root.
void setRootViewController(const WindowPtr& window, const ViewControllerPtr& controller);
ViewControllerPtr rootViewController(const Window* window);
inline ViewControllerPtr rootViewController(const WindowPtr& window) {
  return rootViewController(window.get());
}
// Gives the window a new size: viewWillTransition(size) reaches the root, its children and
// everything presented, then the window is resized, presented sheets are placed again for the
// new size, and all is laid out.
void resizeWindow(const WindowPtr& window, graphics::Size size);
// Turns the window to the orientation when the controller on top (the last one presented from
// the root, or the root) allows it: shouldAutorotate and supportedInterfaceOrientations. The
// size follows (width and height swap between portrait and landscape). Returns whether it
// turned.
bool rotateWindow(const WindowPtr& window, InterfaceOrientation orientation);
InterfaceOrientation windowOrientation(const Window* window);

}  // namespace ui
