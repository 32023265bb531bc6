/*
 * Drives a view controller from the loading of its view, through appearing and disappearing, to
 * presenting and dismissing other controllers over it. A table beside the windows holds each
 * window's root controller and orientation, and resizes and rotations walk from that root through
 * children_ and presented_. Presenting links two controllers by presented_ and presenting_, puts
 * the new view straight into the window and ends in one closure, whether animated or not. While
 * transitioning_ is set on the presenting controller, a further present is refused and a dismissal
 * waits in afterTransition_. Appearance changes come as a begin and an end call, and an end
 * without its begin does nothing.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLog.h"

namespace ui {

namespace {

// A page sheet leaves this much of the window above it uncovered below the top safe area.
constexpr double sheetTopGap = 10;
// Both default sizes apply when the controller's preferredContentSize_ is not positive in width
// and height.
constexpr graphics::Size defaultFormSheetSize{540, 620};
constexpr graphics::Size defaultPopoverSize{320, 480};
// On a pad, a wider page sheet is cut to this width and centred.
constexpr double maximumPageSheetWidth = 704;
// Kept between the anchor's lower edge and the popover's top.
constexpr double popoverAnchorGap = 8;

// What is remembered for one window. The window is held weakly, so an entry does not keep it
// alive, while the root controller is owned here.
struct WindowEntry {
  std::weak_ptr<Window> window;
  // The window's address, compared in lookups and not dereferenced, so a search need not lock the
  // weak pointer.
  const Window* key = nullptr;
  ViewControllerPtr root;
  InterfaceOrientation orientation = InterfaceOrientation::portrait;
};

// Never destroyed: the root screens are views, and their destructors lay out bars and measure
// text. Run by exit (a library that ends the process from inside the event loop), they would work
// beside threads that still run and with objects that exit has already destroyed.
std::vector<WindowEntry>& windowEntries() {
  static auto* const entries = new std::vector<WindowEntry>;
  // Entries of dead windows go on each access, so a new window that gets the same address cannot
  // inherit the old root or orientation. Erasing and adding move the entries: a pointer or
  // reference to one holds until the table next changes.
  std::erase_if(*entries, [](const WindowEntry& entry) { return entry.window.expired(); });
  return *entries;
}

// Null means that no root was ever set and no rotation asked for on this window, since those are
// the two callers that create entries.
WindowEntry* findEntry(const Window* window) {
  for (auto& entry : windowEntries()) {
    if (entry.key == window) return &entry;
  }
  return nullptr;
}

// Creates the entry on first use, with no root and in portrait. The window must not be null.
WindowEntry& entryFor(const WindowPtr& window) {
  if (auto* entry = findEntry(window.get())) return *entry;
  auto& entries = windowEntries();
  entries.push_back({window, window.get(), nullptr, InterfaceOrientation::portrait});
  return entries.back();
}

std::shared_ptr<Window> windowOf(const ViewPtr& view) {
  if (!view) return nullptr;
  // The topmost ancestor is a Window just when the view is in one; for a detached tree the cast
  // fails and the result is null.
  auto* window = dynamic_cast<Window*>(view->rootView());
  if (!window) return nullptr;
  return std::static_pointer_cast<Window>(window->sharedView());
}

// The result is borrowed: the loop drops its own reference at each step, so the controller tree
// has to keep the object alive.
ViewController* topLevel(ViewController* controller) {
  while (auto parent = controller->parent()) controller = parent.get();
  return controller;
}

// Shrinks the size to fit before centring it. 540 by 620 in a 1024 by 768 window lands at (242,
// 74); in a window 500 wide the width becomes 500 and x is 0.
graphics::Rect centred(graphics::Size size, const graphics::Rect& in) {
  const double width = std::min(size.width, in.size.width);
  const double height = std::min(size.height, in.size.height);
  return {{in.origin.x + (in.size.width - width) / 2, in.origin.y + (in.size.height - height) / 2}, {width, height}};
}

// Both sides must be positive, or the whole fallback is taken: a size of 400 by 0 gives the
// fallback's width too, not a mix.
graphics::Size orDefault(graphics::Size size, graphics::Size fallback) {
  return size.width > 0 && size.height > 0 ? size : fallback;
}

std::string describe(const ViewController* controller) {
  return controller->title() ? "\"" + *controller->title() + "\"" : "a view controller";
}

}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
  if (view_) {
    // The view may be held elsewhere and outlive its controller. Its hooks carry a raw pointer to
    // this object, so they go together with the back pointer.
    view_->setLayoutHook({});
    view_->setUpdateConstraintsHook({});
    view_->viewController_ = nullptr;
  }
}

// --- The view ---

const ViewPtr& ViewController::view() {
  // The loading_ flag stops recursion: when loadView itself asks for view(), it gets view_ as it
  // stands, possibly null, instead of starting another load.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // An override of loadView that sets nothing still ends with a plain view, so viewDidLoad can
    // count on having one.
    if (!view_) setView(View::make());
    // Cleared before viewDidLoad, which may call view() freely because view_ is set by now.
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

// Replaces the view and frees the old one from this controller, whose layout would otherwise still
// call back here. After setting null, the next view() loads again and viewDidLoad runs once more.
void ViewController::setView(ViewPtr view) {
  if (view_ == view) return;
  if (view_) {
    view_->setLayoutHook({});
    view_->setUpdateConstraintsHook({});
    view_->viewController_ = nullptr;
  }
  view_ = std::move(view);
  if (view_) {
    view_->viewController_ = this;
    installLayoutHook();
  }
}

void ViewController::installLayoutHook() {
  // Empty while the constructor runs, because no shared owner exists yet. A view set there gets
  // hooks that use the raw pointer without the lifetime check.
  std::weak_ptr<ViewController> weak = weak_from_this();
  ViewController* self = this;
  // The view lives no longer than its controller wants it to; the weak check guards controllers
  // made on the stack in tests (no shared owner), where the raw pointer is the only way back.
  view_->setLayoutHook([weak, self, owned = !weak.expired()](bool before) {
    std::shared_ptr<ViewController> keep;
    if (owned) {
      // The lock also keeps the controller alive for the whole callback, even if the callback
      // drops the last outside reference.
      keep = weak.lock();
      if (!keep) return;
    }
    if (before) {
      self->viewWillLayoutSubviews();
    } else {
      // Contained views are placed first, so that viewDidLayoutSubviews sees them where they
      // belong.
      self->layoutContainedViews();
      self->viewDidLayoutSubviews();
    }
  });
  view_->setUpdateConstraintsHook([weak, self, owned = !weak.expired()] {
    std::shared_ptr<ViewController> keep;
    if (owned) {
      keep = weak.lock();
      if (!keep) return;
    }
    self->updateViewConstraints();
  });
}

// The view's hook leads here, and this base version hands the work back to the view's own
// updateConstraints.
void ViewController::updateViewConstraints() {
  if (view_) view_->updateConstraints();
}

void ViewController::loadView() {
  graphics::Rect frame;
  // With no key window the frame keeps its default value; presenting the controller or making it a
  // root sets the real frame later.
  if (auto window = Window::keyWindow()) frame = window->bounds();
  auto view = View::make(frame);
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  setView(std::move(view));
}

// --- First responder and remote-control events ---

namespace {

// One slot for the whole program. It is weak, so a controller that is destroyed stops being first
// responder without having to resign.
std::weak_ptr<ViewController>& currentFirstResponder() {
  static std::weak_ptr<ViewController> responder;
  return responder;
}

}  // namespace

bool ViewController::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  // The slot needs a shared owner to refer to, so a controller made on the stack cannot become
  // first responder.
  ViewControllerPtr self = weak_from_this().lock();
  if (!self || !canBecomeFirstResponder()) return false;
  // A view that has the focus must give it up first. If it refuses, the slot is left as it was.
  if (ViewPtr view = View::firstResponder(); view && !view->resignFirstResponder()) return false;
  currentFirstResponder() = self;
  return true;
}

bool ViewController::resignFirstResponder() {
  // Asking a controller that is not the first responder changes nothing and still succeeds.
  if (isFirstResponder()) currentFirstResponder().reset();
  return true;
}

bool ViewController::isFirstResponder() const {
  return currentFirstResponder().lock().get() == this;
}

ViewControllerPtr ViewController::firstResponder() {
  return currentFirstResponder().lock();
}

namespace {

// The left bar button that closes or goes back, when it can be tapped. The split view's own
// button only shows or hides a column, so it does not count.
BarButtonItemPtr closingLeftItem(ViewController& controller) {
  const auto& items = controller.navigationItem()->leftBarButtonItems();
  // The front item alone is considered; a disabled one, or one without an action, does not make
  // the search go on to the next.
  if (items.empty()) return nullptr;
  const BarButtonItemPtr& item = items.front();
  if (!item->hasAction() || !item->isEnabled()) return nullptr;
  if (auto split = controller.splitViewController(); split && split->displayModeButtonItem() == item) return nullptr;
  return item;
}

// The closing left button of a presented container's visible screens: its own, its navigation
// stack's top one's, or one of its children's (a split view's columns), front first.
BarButtonItemPtr closingItemWithin(ViewController& controller) {
  if (BarButtonItemPtr item = closingLeftItem(controller)) return item;
  // Screens lower in the stack are covered, so the search goes on in the top one and the stack's
  // other children are not tried.
  if (auto* navigation = dynamic_cast<NavigationController*>(&controller)) {
    ViewControllerPtr top = navigation->topViewController();
    return top ? closingItemWithin(*top) : nullptr;
  }
  for (const ViewControllerPtr& child : controller.children()) {
    // Children that are off screen, such as a hidden column, must not offer their button.
    if (!child->isShown()) continue;
    if (BarButtonItemPtr item = closingItemWithin(*child)) return item;
  }
  return nullptr;
}

}  // namespace

// Closes this screen the way its own button would, and returns false when there is nothing to
// close or a transition is under way. With a stack of A and B, B counts as pushed and A does not;
// if that stack was presented, A closes the whole presentation.
bool ViewController::closeForEscape() {
  if (isBeingPresented() || isBeingDismissed()) return false;
  auto navigation = navigationController();
  const bool pushed =
      navigation && navigation->viewControllers().size() > 1 && navigation->viewControllers().front().get() != this;
  const bool presented = presentingViewController() != nullptr;
  if (!presented && !pushed) return false;
  // A pushed screen looks at its own button alone, while a presented one searches the visible
  // screens inside it. The button goes before pop or dismiss, so that whatever its action does
  // besides closing still happens.
  if (BarButtonItemPtr item = pushed ? closingLeftItem(*this) : closingItemWithin(*this)) {
    item->sendAction();
    return true;
  }
  if (pushed) {
    navigation->pop(true);
    return true;
  }
  dismiss(true);
  return true;
}

// Passes the event one step up; each receiver does the same until it reaches the application. The
// presenter comes first because a presented view sits directly in the window, and going by its
// superview would bypass the controller that presented it.
void ViewController::remoteControlReceived(const RemoteControlEvent& event) {
  if (ViewControllerPtr presenter = presenting_.lock()) {
    presenter->remoteControlReceived(event);
  } else if (ViewPtr superview = view_ ? view_->superview() : nullptr) {
    superview->remoteControlReceived(event);
  } else if (ViewControllerPtr parent = parent_.lock()) {
    parent->remoteControlReceived(event);
  } else {
    Application::shared().remoteControlReachedEnd(event);
  }
}

// --- Identity ---

void ViewController::setTitle(std::optional<std::string> title) {
  title_ = title;
  // The tab and the navigation item keep copies, so a title changed by another route would leave
  // them behind.
  tabBarItem_.title = title;
  navigationItem()->setTitle(std::move(title));
}

// Made on first use with the title of that moment; setTitle passes later changes on.
const NavigationItemPtr& ViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
  return navigationItem_;
}

void ViewController::setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated) {
  toolbarItems_ = std::move(items);
  // The toolbar belongs to the whole stack and shows the items of its top screen. For other
  // screens the list is just stored.
  if (auto navigation = navigationController(); navigation && navigation->topViewController().get() == this) {
    navigation->toolbar()->setItems(toolbarItems_, animated);
  }
}

// --- Containment ---

void ViewController::addChild(const ViewControllerPtr& child) {
  if (!child || child.get() == this) return;
  if (child->parent().get() == this) return;
  // Leaves the old parent first, so that a child is in one children_ list at a time.
  if (child->parent()) child->removeFromParent();
  child->willMove(this);
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void ViewController::removeFromParent() {
  auto parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference, and erasing it would destroy this object before
  // didMove is called.
  auto keep = shared_from_this();
  std::erase(parent->children_, keep);
  parent_.reset();
  didMove(nullptr);
}

// The search starts at the parent, so a navigation controller asking for its own gets an enclosing
// one or null, not itself. The two lookups below work the same way.
std::shared_ptr<NavigationController> ViewController::navigationController() {
  for (auto controller = parent(); controller; controller = controller->parent()) {
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) return navigation;
  }
  return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() {
  for (auto controller = parent(); controller; controller = controller->parent()) {
    if (auto tabs = std::dynamic_pointer_cast<TabBarController>(controller)) return tabs;
  }
  return nullptr;
}

std::shared_ptr<SplitViewController> ViewController::splitViewController() {
  for (auto controller = parent(); controller; controller = controller->parent()) {
    if (auto split = std::dynamic_pointer_cast<SplitViewController>(controller)) return split;
  }
  return nullptr;
}

// --- Appearance ---

bool ViewController::isShown() const {
  // True from just before viewWillAppear until just before viewWillDisappear, so the way in counts
  // as shown and the way out does not.
  return appearState_ == AppearState::appearing || appearState_ == AppearState::appeared;
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
  ++statusBarUpdates_;
}

std::vector<ViewControllerPtr> ViewController::childrenForAppearance() const {
  std::vector<ViewControllerPtr> shown;
  if (!view_) return shown;
  for (const auto& child : children_) {
    // A child takes part when its view is loaded and sits in this view's tree. Reading view_
    // rather than view() keeps the question from loading views.
    if (child->view_ && child->view_->isDescendantOf(view_.get())) shown.push_back(child);
  }
  return shown;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // A second begin in the same direction is ignored, so the callbacks are not doubled. The
    // opposite direction is accepted midway: a controller that is still appearing goes to
    // disappearing, and viewDidAppear is not called.
    if (isShown()) return;
    // Loads the view now, so that viewDidLoad comes before viewWillAppear. The state is set before
    // the callback, where isShown() already gives the new answer.
    view();
    appearState_ = AppearState::appearing;
    appearAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (!isShown()) return;
    appearState_ = AppearState::disappearing;
    appearAnimated_ = animated;
    viewWillDisappear(animated);
  }
  if (!shouldAutomaticallyForwardAppearanceMethods()) return;
  // The children follow their parent's callback and receive the same direction and animation flag.
  for (const auto& child : childrenForAppearance()) child->beginAppearanceTransition(appearing, animated);
}

// Completes whatever begin started, using the animation flag stored then. From a settled state it
// returns without calling anything.
void ViewController::endAppearanceTransition() {
  const AppearState was = appearState_;
  if (was == AppearState::appearing) {
    appearState_ = AppearState::appeared;
    viewDidAppear(appearAnimated_);
  } else if (was == AppearState::disappearing) {
    appearState_ = AppearState::disappeared;
    viewDidDisappear(appearAnimated_);
  } else {
    return;
  }
  if (!shouldAutomaticallyForwardAppearanceMethods()) return;
  // The children that began with this controller, even if their views have left since.
  auto children = children_;
  for (const auto& child : children) {
    // A child whose state has gone another way in the meantime is left to its own transition.
    if (child->appearState_ == was) child->endAppearanceTransition();
  }
}

// --- Presentation ---

ViewController* ViewController::presentationContext(ModalPresentationStyle style) {
  ViewController* context = this;
  if (style == ModalPresentationStyle::overCurrentContext) {
    while (!context->definesPresentationContext_ && context->parent()) context = context->parent().get();
    return context;
  }
  return topLevel(context);
}

// Climbs the parents because the link is stored on the context, often a container: a screen inside
// a navigation controller still sees what was presented from it.
ViewControllerPtr ViewController::presentedViewController() const {
  for (auto* controller = const_cast<ViewController*>(this); controller; controller = controller->parent().get()) {
    if (controller->presented_) return controller->presented_;
  }
  return nullptr;
}

// The search begins with this controller and returns the nearest that handles the action, or null.
ViewControllerPtr ViewController::targetViewController(ShowAction action) {
  for (ViewControllerPtr controller = shared_from_this(); controller; controller = controller->parent()) {
    if (controller->handlesShowAction(action)) return controller;
  }
  return nullptr;
}

void ViewController::show(const ViewControllerPtr& controller, const std::any& sender) {
  if (!controller) return;
  // When this controller is itself the target, it falls through to present; forwarding would make
  // it call itself without end.
  if (auto target = targetViewController(ShowAction::show); target && target.get() != this) {
    target->show(controller, sender);
    return;
  }
  present(controller, true);
}

void ViewController::showDetailViewController(const ViewControllerPtr& controller, const std::any& sender) {
  if (!controller) return;
  if (auto target = targetViewController(ShowAction::showDetail); target && target.get() != this) {
    target->showDetailViewController(controller, sender);
    return;
  }
  present(controller, true);
}

// Like presentedViewController, this climbs the parents, so a screen inside a presented container
// finds the container's presenter.
ViewControllerPtr ViewController::presentingViewController() const {
  for (auto* controller = const_cast<ViewController*>(this); controller; controller = controller->parent().get()) {
    if (auto presenting = controller->presenting_.lock()) return presenting;
  }
  return nullptr;
}

// Ordered from the bottom up: if A presents B and B presents C, A's chain is B, C.
std::vector<ViewControllerPtr> ViewController::presentedChain() const {
  std::vector<ViewControllerPtr> chain;
  for (auto next = presented_; next; next = next->presentedViewController()) {
    // The lookup climbs parents and could return a controller already listed; stopping there keeps
    // the loop finite.
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
  }
  return chain;
}

// Works out the frame in window coordinates. On devices other than a pad, form sheets and popovers
// take the same full-width sheet as a page sheet.
graphics::Rect ViewController::presentationFrame(const ViewController& context, const Window& window) const {
  const graphics::Rect bounds = window.bounds();
  const EdgeInsets safe = window.safeAreaInsets();
  const bool pad = foundation::DeviceInfo::idiom() == foundation::UserInterfaceIdiom::pad;
  // With a top safe area of 20 in a window 1024 high, the sheet starts at y 30 and is 994 high,
  // reaching the bottom edge.
  const graphics::Rect sheet{{0, safe.top + sheetTopGap},
                             {bounds.size.width, bounds.size.height - safe.top - sheetTopGap}};
  graphics::Rect frame = bounds;
  switch (presentationStyle_) {
    case ModalPresentationStyle::fullScreen:
    case ModalPresentationStyle::overFullScreen:
      break;
    case ModalPresentationStyle::overCurrentContext:
      frame = context.view_->convertRect(context.view_->bounds(), &window);
      break;
    case ModalPresentationStyle::formSheet:
      frame = pad ? centred(orDefault(preferredContentSize_, defaultFormSheetSize), bounds) : sheet;
      break;
    case ModalPresentationStyle::popover:
      if (pad) {
        const graphics::Size size = orDefault(preferredContentSize_, defaultPopoverSize);
        // The centred frame stands when no usable anchor is found below.
        frame = centred(size, bounds);
        ViewPtr anchorView;
        graphics::Rect anchorRect;
        // A live bar button item wins over the source view, even when it has no view on screen;
        // the popover then stays centred.
        if (auto item = popoverAnchor_.barButtonItem.lock()) {
          anchorView = item->shownView();
          if (anchorView) anchorRect = anchorView->bounds();
        } else if ((anchorView = popoverAnchor_.sourceView.lock())) {
          anchorRect = popoverAnchor_.sourceRect;
        }
        // An anchor in another window has no meaningful position in this one and is ignored.
        if (anchorView && windowOf(anchorView).get() == &window) {
          const graphics::Rect at = anchorView->convertRect(anchorRect, &window);
          // Centres the popover under the anchor, then pushes it back inside the window. An anchor
          // at x 980, 40 wide, with a 320 wide popover in a 1024 wide window gives 840, clamped to
          // 704.
          const double x = std::clamp(at.origin.x + at.size.width / 2 - frame.size.width / 2, 0.0,
                                      std::max(0.0, bounds.size.width - frame.size.width));
          // Near the bottom the popover moves up and may cover its anchor: with the anchor's lower
          // edge at 700, a 480 high popover in a 768 high window goes from 708 to 288.
          const double y = std::clamp(at.origin.y + at.size.height + popoverAnchorGap, 0.0,
                                      std::max(0.0, bounds.size.height - frame.size.height));
          frame.origin = {x, y};
        }
      } else {
        frame = sheet;
      }
      break;
    case ModalPresentationStyle::pageSheet:
    case ModalPresentationStyle::automatic:
      frame = sheet;
      // A window 1024 wide gives a sheet 704 wide at x 160.
      if (pad && frame.size.width > maximumPageSheetWidth) {
        frame.origin.x = (bounds.size.width - maximumPageSheetWidth) / 2;
        frame.size.width = maximumPageSheetWidth;
      }
      break;
  }
  return frame;
}

// Puts the controller over the context chosen by its style, which may be an ancestor of this one.
// The checks come before any state changes, so a refused call leaves both controllers untouched,
// and its completion is not run.
void ViewController::present(const ViewControllerPtr& controller, bool animated, std::function<void()> completion) {
  if (!controller) return;
  const ModalPresentationStyle style = controller->presentationStyle_;
  auto context = presentationContext(style)->shared_from_this();
  if (context->presented_) {
    detail::logWarning("Attempt to present " + describe(controller.get()) + " on " + describe(context.get()) +
                       " which is already presenting " + describe(context->presented_.get()));
    return;
  }
  if (context->transitioning_) {
    detail::logWarning("Attempt to present " + describe(controller.get()) + " while a presentation is in progress");
    return;
  }
  // A controller can be shown in one place at a time: one that has a parent, a presenter or a view
  // already in some superview is turned away.
  if (controller == context || controller->presenting_.lock() || controller->parent() ||
      (controller->view_ && controller->view_->superview())) {
    detail::logWarning("Attempt to present " + describe(controller.get()) + " which is already shown");
    return;
  }
  auto window = windowOf(context->view_);
  if (!window) {
    detail::logWarning("Attempt to present " + describe(controller.get()) + " on " + describe(context.get()) +
                       " whose view is not in a window");
    return;
  }

  // The links and flags are set before the first appearance callback, so a present made from
  // inside it on the same context is refused rather than interleaved.
  context->presented_ = controller;
  controller->presenting_ = context;
  context->transitioning_ = true;
  controller->beingPresented_ = true;

  const graphics::Rect bounds = window->bounds();
  const graphics::Rect frame = controller->presentationFrame(*context, *window);

  const ViewPtr& view = controller->view();
  // An earlier animation or owner may have left a transform or transparency on the view; both are
  // cleared before the frame is set.
  view->setTransform({});
  view->setAlpha(1);
  view->setFrame(frame);
  // These two styles follow the window's size by autoresizing. The rest get a new frame from
  // placePresentedViews after a resize.
  if (style == ModalPresentationStyle::fullScreen || style == ModalPresentationStyle::overFullScreen) {
    view->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  }
  window->addSubview(view);

  const bool fullScreen = style == ModalPresentationStyle::fullScreen;
  // Under the other styles the context stays visible, so it gets no disappearance callbacks.
  if (fullScreen) context->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  // Lays out at the final frame now, so that the content is in place before the view is moved to
  // where its animation starts.
  view->layoutIfNeeded();

  std::weak_ptr<Window> weakWindow = window;
  // Ends the presentation on both paths. It holds the two controllers strongly until it has run,
  // but the window weakly, since that may close during the animation.
  auto finish = [context, controller, fullScreen, weakWindow, completion = std::move(completion)]() mutable {
    controller->endAppearanceTransition();
    if (fullScreen) {
      // Everything below is covered: take those views out of the window until the dismissal.
      if (auto window = weakWindow.lock()) {
        std::vector<ViewPtr> covered;
        // Walks from the context down through the presenters. Views that an earlier full-screen
        // presentation has taken out have no superview and are skipped; they stay in that
        // controller's list.
        for (ViewController* below = context.get(); below;) {
          ViewController* top = topLevel(below);
          if (top->view_ && top->view_->superview().get() == window.get()) covered.push_back(top->view_);
          auto presenting = top->presenting_.lock();
          below = presenting.get();
        }
        // Collected front to back, stored back to front. If a root presents sheet S, and S
        // presents this controller, the list becomes root, S, the order in which dismissal puts
        // them back.
        std::reverse(covered.begin(), covered.end());
        for (const auto& view : covered) view->removeFromSuperview();
        controller->coveredViews_ = std::move(covered);
        controller->coveredWindow_ = window;
      }
      context->endAppearanceTransition();
    }
    // Cleared after the appearance callbacks, so viewDidAppear still sees a presentation in
    // progress, and a dismissal asked for there is queued.
    controller->beingPresented_ = false;
    context->transitioning_ = false;
    // Goes through the main queue, so the completion runs after this call has returned even
    // without animation.
    if (completion) dispatch::main().async(std::move(completion));
    // Comes last, because a waiting dismissal would queue itself again while transitioning_ is
    // still set.
    context->runAfterTransition();
  };

  if (!animated) {
    finish();
    return;
  }
  const auto transition = controller->transitionStyle_;
  if (transition == ModalTransitionStyle::coverVertical) {
    // Starts one window height below the final place; the animation brings the view back up to its
    // frame.
    view->setCenter({view->center().x, view->center().y + bounds.size.height});
  } else {
    view->setAlpha(0);
  }
  View::animate(
      transitionDuration,
      [&] {
        if (transition == ModalTransitionStyle::coverVertical) {
          view->setFrame(frame);
        } else {
          view->setAlpha(1);
        }
      },
      [finish = std::move(finish)](bool) mutable { finish(); });
}

// First removes what this controller or the nearest ancestor has presented; with nothing above, it
// removes this controller itself. If A presents B and B presents C, B's first dismiss takes C away
// and its second takes B.
void ViewController::dismiss(bool animated, std::function<void()> completion) {
  ViewController* holder = nullptr;
  for (ViewController* controller = this; controller && !holder; controller = controller->parent().get()) {
    if (controller->presented_) holder = controller;
  }
  ViewControllerPtr presenter;
  if (!holder) {
    presenter = presentingViewController();
    holder = presenter.get();
  }
  if (!holder) {
    // Nothing to dismiss is not an error, and the completion still runs.
    if (completion) dispatch::main().async(std::move(completion));
    return;
  }
  holder->dismissPresented(animated, std::move(completion));
}

void ViewController::runAfterTransition() {
  // The list is moved out first because a step may start a new transition; the steps after it then
  // queue themselves again, which must not change the list being walked.
  auto pending = std::move(afterTransition_);
  afterTransition_.clear();
  for (auto& step : pending) step();
}

// Removes everything presented above this controller in one transition, not just the nearest one.
void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
  auto self = shared_from_this();
  if (transitioning_) {
    // Retried when the running transition ends. Holding self keeps this controller alive while the
    // request waits.
    afterTransition_.push_back([self, animated, completion = std::move(completion)]() mutable {
      self->dismissPresented(animated, std::move(completion));
    });
    return;
  }
  // An earlier queued dismissal may have emptied presented_ before this one gets its turn.
  if (!presented_) {
    if (completion) dispatch::main().async(std::move(completion));
    return;
  }
  const auto chain = presentedChain();
  transitioning_ = true;
  for (const auto& controller : chain) controller->beingDismissed_ = true;

  // The lowest full-screen presentation took the views below it out of the window: they come
  // back under the chain before anything moves, so that they show while it leaves.
  ViewController* lowestFullScreen = nullptr;
  for (const auto& controller : chain) {
    // The first match is enough: full-screen controllers higher up took out views of controllers
    // in this chain, and those are leaving as well.
    if (controller->presentationStyle_ == ModalPresentationStyle::fullScreen) {
      lowestFullScreen = controller.get();
      break;
    }
  }
  if (lowestFullScreen) {
    auto window = lowestFullScreen->coveredWindow_.lock();
    ViewPtr bottomView;
    for (const auto& controller : chain) {
      // The lowest view of the chain still in the window; the restored views have to go beneath
      // it.
      if (window && controller->view_ && controller->view_->superview().get() == window.get()) {
        bottomView = controller->view_;
        break;
      }
    }
    for (const auto& view : lowestFullScreen->coveredViews_) {
      // A view that has found another superview since then is left where it is.
      if (!window || view->superview()) continue;
      // The window may have changed size while the view was out of it.
      if ((view->autoresizingMask() & AutoresizingMask::flexibleWidth) &&
          (view->autoresizingMask() & AutoresizingMask::flexibleHeight)) {
        view->setFrame(window->bounds());
      }
      if (bottomView && bottomView->superview().get() == window.get()) {
        // Each view goes directly under bottomView and so above the one inserted before, which
        // keeps the stored back-to-front order.
        window->insertSubviewBelow(view, bottomView.get());
      } else {
        window->addSubview(view);
      }
    }
    lowestFullScreen->coveredViews_.clear();
  }

  // The topmost goes first. Controllers already hidden by a full-screen one above them ignore the
  // call, so they do not disappear twice.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->beginAppearanceTransition(false, animated);
  // Without a full-screen presentation this controller never disappeared and has nothing to
  // announce.
  if (lowestFullScreen) beginAppearanceTransition(true, animated);

  auto finish = [self, chain, restored = lowestFullScreen != nullptr, completion = std::move(completion)]() mutable {
    if (restored) self->endAppearanceTransition();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const auto& controller = *it;
      if (controller->view_) {
        controller->view_->removeFromSuperview();
        // Undoes the fade, so the view is visible if it is used again.
        controller->view_->setAlpha(1);
      }
      controller->endAppearanceTransition();
    }
    // The links are cut after the callbacks, which can still find their presenter. The captured
    // chain keeps the controllers alive until this closure is gone.
    self->presented_.reset();
    for (const auto& controller : chain) {
      controller->presented_.reset();
      controller->presenting_.reset();
      controller->beingDismissed_ = false;
      controller->coveredViews_.clear();
    }
    self->transitioning_ = false;
    if (completion) dispatch::main().async(std::move(completion));
    self->runAfterTransition();
  };

  // Just the topmost view is animated; the others in the chain stay in place until finish removes
  // them.
  const auto& top = chain.back();
  auto window = windowOf(top->view_);
  // With no window there is nothing to see moving, and the dismissal ends at once.
  if (!animated || !window) {
    finish();
    return;
  }
  const ViewPtr view = top->view_;
  const auto transition = top->transitionStyle_;
  const double height = window->bounds().size.height;
  View::animate(
      transitionDuration,
      [&] {
        if (transition == ModalTransitionStyle::coverVertical) {
          view->setCenter({view->center().x, view->center().y + height});
        } else {
          view->setAlpha(0);
        }
      },
      [finish = std::move(finish)](bool) mutable { finish(); });
}

// --- Rotation and traits ---

InterfaceOrientationMask ViewController::supportedInterfaceOrientations() const {
  return foundation::DeviceInfo::idiom() == foundation::UserInterfaceIdiom::pad
             ? InterfaceOrientationMask::all
             : InterfaceOrientationMask::allButUpsideDown;
}

TraitCollection ViewController::traitCollection() const {
  TraitCollection traits;
  traits.userInterfaceIdiom = foundation::DeviceInfo::idiom();
  const bool pad = traits.userInterfaceIdiom == foundation::UserInterfaceIdiom::pad;
  // The width class depends on the device alone, the height class also on orientation: a phone
  // held sideways is compact in both, a phone upright is compact by regular.
  traits.horizontalSizeClass = pad ? UserInterfaceSizeClass::regular : UserInterfaceSizeClass::compact;
  traits.verticalSizeClass =
      pad || !isLandscape(interfaceOrientation()) ? UserInterfaceSizeClass::regular : UserInterfaceSizeClass::compact;
  return traits;
}

InterfaceOrientation ViewController::interfaceOrientation() const {
  auto window = windowOf(view_);
  return windowOrientation(window.get());
}

// Tells the whole tree of the coming size, parents before children and then the presented
// controller. Holding itself and copying children_ lets a callback remove controllers during the
// walk.
void ViewController::forwardTransition(graphics::Size size) {
  auto keep = shared_from_this();
  viewWillTransition(size);
  auto children = children_;
  for (const auto& child : children) child->forwardTransition(size);
  if (presented_) presented_->forwardTransition(size);
}

// Phase 0 is before the turn, 1 is during it and any other value is after it. In the last phase
// the orientation passed is the one just left.
void ViewController::forwardRotation(int phase, InterfaceOrientation orientation, double duration) {
  auto keep = shared_from_this();
  switch (phase) {
    case 0:
      willRotate(orientation, duration);
      break;
    case 1:
      willAnimateRotation(orientation, duration);
      break;
    default:
      didRotate(orientation);
      break;
  }
  auto children = children_;
  for (const auto& child : children) child->forwardRotation(phase, orientation, duration);
  if (presented_) presented_->forwardRotation(phase, orientation, duration);
}

// --- The window's root controller ---

void setRootViewController(const WindowPtr& window, const ViewControllerPtr& controller) {
  if (!window) return;
  WindowEntry& entry = entryFor(window);
  auto old = entry.root;
  // Setting the same root again does nothing, so it does not disappear and reappear.
  if (old == controller) return;
  // Stored before any callback, so code called from here on finds the new root. The local old
  // keeps the previous controller alive through its own callbacks.
  entry.root = controller;
  if (old) {
    old->beginAppearanceTransition(false, false);
    if (old->view_ && old->view_->superview().get() == window.get()) old->view_->removeFromSuperview();
    old->endAppearanceTransition();
  }
  if (!controller) return;
  const ViewPtr& view = controller->view();
  view->setFrame(window->bounds());
  view->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  // Index 0 puts the root at the back, beneath views already in the window.
  window->insertSubview(view, 0);
  controller->beginAppearanceTransition(true, false);
  view->layoutIfNeeded();
  controller->endAppearanceTransition();
}

ViewControllerPtr rootViewController(const Window* window) {
  const auto* entry = findEntry(window);
  return entry ? entry->root : nullptr;
}

// A null window, or one without an entry, counts as portrait.
InterfaceOrientation windowOrientation(const Window* window) {
  const auto* entry = window ? findEntry(window) : nullptr;
  return entry ? entry->orientation : InterfaceOrientation::portrait;
}

void resizeWindow(const WindowPtr& window, graphics::Size size) {
  if (!window) return;
  auto root = rootViewController(window);
  // Controllers hear the new size while the window still has the old one, so they can compare the
  // two. Presented views are placed once the frame has changed, and layout comes last.
  if (root) root->forwardTransition(size);
  window->setFrame({window->frame().origin, size});
  if (root) root->placePresentedViews(*window);
  window->layoutIfNeeded();
}

void ViewController::placePresentedViews(const Window& window) {
  auto keep = shared_from_this();
  // A running transition places its view itself when it ends.
  if (presented_ && !transitioning_ && presented_->view_ && presented_->view_->superview().get() == &window) {
    const ModalPresentationStyle style = presented_->presentationStyle_;
    if (style != ModalPresentationStyle::fullScreen && style != ModalPresentationStyle::overFullScreen) {
      // This controller is the context that holds the presentation, so it is also the one whose
      // bounds an overCurrentContext frame follows.
      presented_->view_->setFrame(presented_->presentationFrame(*this, window));
    }
  }
  auto children = children_;
  for (const auto& child : children) child->placePresentedViews(window);
  if (presented_) presented_->placePresentedViews(window);
}

// Returns true when the window has turned; an unknown or unchanged orientation, or a refusal,
// gives false.
bool rotateWindow(const WindowPtr& window, InterfaceOrientation orientation) {
  if (!window || orientation == InterfaceOrientation::unknown) return false;
  WindowEntry& entry = entryFor(window);
  const InterfaceOrientation old = entry.orientation;
  if (old == orientation) return false;
  auto root = entry.root;
  if (root) {
    // The controller presented on top has the say, not the root beneath it.
    ViewController* top = root.get();
    while (top->presented_) top = top->presented_.get();
    if (!top->shouldAutorotate() || !supports(top->supportedInterfaceOrientations(), orientation)) return false;
  }
  graphics::Size size = window->bounds().size;
  // Sides are swapped only between upright and sideways: 768 by 1024 becomes 1024 by 768, while
  // turning upside down keeps the size.
  if (isLandscape(old) != isLandscape(orientation)) std::swap(size.width, size.height);
  // Set before the first phase, so interfaceOrientation() gives the new value even in willRotate,
  // while the window still has its old size.
  entry.orientation = orientation;
  if (root) root->forwardRotation(0, orientation, ViewController::transitionDuration);
  resizeWindow(window, size);
  if (root) {
    root->forwardRotation(1, orientation, ViewController::transitionDuration);
    root->forwardRotation(2, old, 0);
  }
  return true;
}

}  // namespace ui
