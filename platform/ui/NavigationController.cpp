/*
 * Keeps a stack of child controllers and shows the view of the last one between a navigation bar
 * and a toolbar. Push, the pops and setViewControllers each work out a new stack and hand it to
 * changeStack, which updates parents, bars and views and stores a Transition. finishTransition
 * then settles it, either at once or when the slide ends. The initial root waits in pendingRoot_
 * until the controller is owned by a shared_ptr, and calls that change the stack adopt it first.
 * Frames come from contentFrame, placeBars and placeContent.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <utility>

#include "platform/ui/UiLog.h"

namespace ui {

namespace {

bool contains(const std::vector<ViewControllerPtr>& list, const ViewControllerPtr& controller) {
  return std::find(list.begin(), list.end(), controller) != list.end();
}

graphics::Rect shifted(graphics::Rect rect, double dx) {
  rect.origin.x += dx;
  return rect;
}

// A pushed view comes in from the right edge while the old one moves a third of the way out
// under it; a pop runs the other way.
constexpr double parallaxFraction = 0.3;

}  // namespace

NavigationController::NavigationController() : NavigationController(nullptr) {}

// The root is only stored here: changeStack calls shared_from_this, which throws while the object
// is still being constructed.
NavigationController::NavigationController(ViewControllerPtr root)
    : pendingRoot_(std::move(root)), navigationBar_(NavigationBar::make()), toolbar_(Toolbar::make()) {
  toolbar_->setHidden(true);
  // The bar belongs to this controller; the destructor takes the action back.
  navigationBar_->setBackAction([this] { pop(true); });
}

// The bars are shared and may outlive the controller, so the action that captures this and the
// items are taken back.
NavigationController::~NavigationController() {
  navigationBar_->setBackAction({});
  navigationBar_->setItems({});
  toolbar_->setItems({});
}

void NavigationController::adoptRoot() {
  if (!pendingRoot_ || weak_from_this().expired()) return;
  // Emptied before changeStack runs, so that calls made back into this controller see the stack
  // and do not adopt the root twice.
  auto root = std::move(pendingRoot_);
  pendingRoot_.reset();
  changeStack({std::move(root)}, false, true);
}

std::vector<ViewControllerPtr> NavigationController::viewControllers() const {
  if (pendingRoot_) return {pendingRoot_};
  return stack_;
}

ViewControllerPtr NavigationController::topViewController() const {
  if (pendingRoot_) return pendingRoot_;
  return stack_.empty() ? nullptr : stack_.back();
}

ViewControllerPtr NavigationController::visibleViewController() const {
  if (auto presented = presentedViewController()) return presented;
  return topViewController();
}

void NavigationController::push(const ViewControllerPtr& controller, bool animated) {
  adoptRoot();
  if (!controller) return;
  // A controller has one parent and one place in the stack, so one already in use is refused and
  // the stack stays as it was.
  if (contains(stack_, controller) || controller->parent() || controller->presentingViewController() ||
      std::dynamic_pointer_cast<NavigationController>(controller)) {
    detail::logWarning(
        "Pushing a controller that is already shown elsewhere, or a navigation controller, is not supported");
    return;
  }
  auto controllers = stack_;
  controllers.push_back(controller);
  changeStack(std::move(controllers), animated, true);
}

ViewControllerPtr NavigationController::pop(bool animated) {
  adoptRoot();
  // The root is never popped; null tells the caller that nothing happened.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  changeStack({stack_.begin(), stack_.end() - 1}, animated, false);
  return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRoot(bool animated) {
  adoptRoot();
  if (stack_.empty()) return {};
  return popTo(stack_.front(), animated);
}

// Returns the controllers above the given one, bottom first: in A, B, C, D, popping to B returns C
// and D. The list is copied before changeStack replaces the stack. popToRoot passes a reference
// into stack_ itself, so controller must not be read after that call.
std::vector<ViewControllerPtr> NavigationController::popTo(const ViewControllerPtr& controller, bool animated) {
  adoptRoot();
  const auto it = std::find(stack_.begin(), stack_.end(), controller);
  if (it == stack_.end()) {
    detail::logWarning("Popping to a controller that is not in the navigation stack");
    return {};
  }
  std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
  if (popped.empty()) return popped;
  changeStack({stack_.begin(), it + 1}, animated, false);
  return popped;
}

// Refuses while this controller is being presented or dismissed. Otherwise the top controller
// decides, and the base class is asked only when the stack is empty.
bool NavigationController::closeForEscape() {
  if (isBeingPresented() || isBeingDismissed()) return false;
  if (ViewControllerPtr top = topViewController()) return top->closeForEscape();
  return ViewController::closeForEscape();
}

void NavigationController::show(const ViewControllerPtr& controller, const std::any& sender) {
  (void)sender;
  if (controller) push(controller, true);
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
  adoptRoot();
  std::vector<ViewControllerPtr> unique;
  for (auto& controller : controllers) {
    // Nulls are dropped and the first of several duplicates keeps its place.
    if (!controller || contains(unique, controller)) continue;
    if (controller->parent() && controller->parent().get() != this) {
      detail::logWarning("A controller of another container cannot join a navigation stack");
      continue;
    }
    unique.push_back(std::move(controller));
  }
  // The slide runs as a push when the new top was not in the old stack, otherwise as a pop. From
  // A, B, C, going to A, D pushes and going to A, B pops.
  const bool forward = unique.empty() || !contains(stack_, unique.back());
  changeStack(std::move(unique), animated, forward);
}

// Every stack change passes through here. It compares the old and new stacks, starts the parent
// and appearance callbacks, and puts the new top view in place; the closing half of those
// callbacks belongs to finishTransition.
void NavigationController::changeStack(std::vector<ViewControllerPtr> controllers, bool animated, bool forward) {
  // Only one transition can be stored, so a running one is settled before stack_ is compared.
  finishTransition();
  // Callbacks below may drop the last outside reference to this controller.
  auto keep = shared_from_this();
  Transition transition;
  transition.from = stack_.empty() ? nullptr : stack_.back();
  // Both lists need the old stack_, so they are built before it is replaced. Going from A, B to A,
  // C adds C and removes B, while A gets no parent callbacks.
  for (const auto& controller : controllers) {
    if (!contains(stack_, controller)) transition.added.push_back(controller);
  }
  for (const auto& controller : stack_) {
    if (!contains(controllers, controller)) transition.removed.push_back(controller);
  }
  for (const auto& controller : transition.added) addChild(controller);
  for (const auto& controller : transition.removed) controller->willMove(nullptr);
  stack_ = std::move(controllers);
  transition.to = stack_.empty() ? nullptr : stack_.back();
  transition.generation = ++generation_;
  refreshBars();

  const auto& from = transition.from;
  const auto& to = transition.to;
  // The same top, or no view yet, means there is nothing to show; visible is still unset, and
  // finishing only completes the parent changes. loadView inserts the top view later.
  if (from == to || !isViewLoaded()) {
    transition_ = std::move(transition);
    finishTransition();
    return;
  }
  transition.visible = isShown();
  // A slide needs two controllers, so showing the first one or emptying the stack takes effect at
  // once.
  transition.animated = animated && transition.visible && from && to;
  if (auto delegate = delegate_.lock(); delegate && to) delegate->willShow(*this, *to, animated);

  const ViewPtr& view = this->view();
  if (to) {
    placeContent(to);
    view->insertSubviewBelow(to->view(), navigationBar_.get());
  }
  // Each begin here is matched by an end in finishTransition, which tests the same visible flag.
  if (transition.visible) {
    if (from) {
      from->setMovingFromParent(contains(transition.removed, from));
      from->beginAppearanceTransition(false, animated);
    }
    if (to) {
      to->setMovingToParent(contains(transition.added, to));
      to->beginAppearanceTransition(true, animated);
    }
  }
  // Lays out the new view at its final frame first, so that this layout is not part of the slide.
  if (to) to->view()->layoutIfNeeded();
  if (!transition.animated) {
    transition_ = std::move(transition);
    finishTransition();
    return;
  }

  const double width = view->bounds().size.width;
  const graphics::Rect target = contentFrame();
  const ViewPtr incoming = to->view();
  const ViewPtr outgoing = from->viewIfLoaded();
  // At a width of 320 a push brings the new view from x = 320 to 0 and moves the old one to -96. A
  // pop starts the new view at -96 and moves the old one to 320.
  incoming->setFrame(shifted(target, forward ? width : -width * parallaxFraction));
  // In a pop the old view slides off above the new one. The bars are raised after it so that they
  // stay on top.
  if (!forward && outgoing) view->bringSubviewToFront(outgoing.get());
  view->bringSubviewToFront(navigationBar_.get());
  view->bringSubviewToFront(toolbar_.get());
  // Copied out because from and to refer into transition, which is moved away next; neither may be
  // used below.
  const std::uint64_t generation = transition.generation;
  transition_ = std::move(transition);
  std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(keep);
  View::animate(
      transitionDuration,
      [&] {
        incoming->setFrame(target);
        if (outgoing) outgoing->setFrame(shifted(target, forward ? -width * parallaxFraction : width));
      },
      [weak, generation](bool) {
        auto self = weak.lock();
        // A later change may already have finished this slide and started another; the generation
        // keeps the old completion from ending the new slide.
        if (self && self->transition_ && self->transition_->generation == generation) self->finishTransition();
      });
}

void NavigationController::finishTransition() {
  if (!transition_) return;
  // Moved out first, so that a callback that comes back here finds nothing to finish and can start
  // a change of its own.
  Transition transition = std::move(*transition_);
  transition_.reset();
  auto keep = shared_from_this();
  const auto& from = transition.from;
  const auto& to = transition.to;
  if (from && from != to) {
    // The old view is removed only while it is still in this controller's view; it may have been
    // moved elsewhere.
    if (const auto& old = from->viewIfLoaded(); old && old->superview() == viewIfLoaded()) old->removeFromSuperview();
  }
  if (transition.visible) {
    if (from && from != to) from->endAppearanceTransition();
    if (to && from != to) to->endAppearanceTransition();
  }
  // The moving flags stay set until the appearance callbacks above have ended.
  if (from) from->setMovingFromParent(false);
  if (to) to->setMovingToParent(false);
  for (const auto& controller : transition.removed) controller->removeFromParent();
  for (const auto& controller : transition.added) controller->didMove(this);
  if (auto delegate = delegate_.lock(); delegate && to && from != to && isViewLoaded()) {
    delegate->didShow(*this, *to, transition.animated);
  }
}

void NavigationController::refreshBars() {
  std::vector<NavigationItemPtr> items;
  items.reserve(stack_.size());
  for (const auto& controller : stack_) items.push_back(controller->navigationItem());
  navigationBar_->setItems(std::move(items));
  // The navigation bar gets the whole stack, bottom first, but the toolbar shows only the top
  // controller's items.
  toolbar_->setItems(stack_.empty() ? std::vector<BarButtonItemPtr>{} : stack_.back()->toolbarItems());
}

void NavigationController::loadView() {
  auto view = View::make();
  if (auto window = Window::keyWindow()) view->setFrame(window->bounds());
  view->addSubview(navigationBar_);
  view->addSubview(toolbar_);
  // The view must be set before adoptRoot, whose changeStack then finds it loaded and inserts the
  // root's view. Controllers stacked before loading have no view in place yet, which the check
  // below makes up for.
  setView(view);
  adoptRoot();
  if (auto top = topViewController(); top && top->view()->superview() != view) {
    placeContent(top);
    view->insertSubviewBelow(top->view(), navigationBar_.get());
  }
  placeBars();
}

// Only a shown, opaque bar takes space from the content; under a hidden or translucent one it runs
// to the view's edge. With a top inset of 20 an opaque navigation bar puts the content at y = 64.
// The height never goes below zero, even in a view too small for both bars.
graphics::Rect NavigationController::contentFrame() {
  const ViewPtr& view = this->view();
  const graphics::Size size = view->bounds().size;
  const EdgeInsets safe = view->safeAreaInsets();
  const double top = !barHidden_ && !navigationBar_->isTranslucent() ? safe.top + NavigationBar::height : 0;
  const double bottom =
      !toolbarHidden_ && !toolbar_->isTranslucent() ? size.height - safe.bottom - Toolbar::height : size.height;
  return {{0, top}, {size.width, std::max(0.0, bottom - top)}};
}

void NavigationController::placeBars() {
  const ViewPtr& view = this->view();
  const graphics::Size size = view->bounds().size;
  const EdgeInsets safe = view->safeAreaInsets();
  // A hidden bar is parked just outside the view, at y = -44 for this one, so that showing or
  // hiding it is a plain move.
  navigationBar_->setFrame({{0, barHidden_ ? -NavigationBar::height : safe.top}, {size.width, NavigationBar::height}});
  toolbar_->setFrame(
      {{0, toolbarHidden_ ? size.height : size.height - safe.bottom - Toolbar::height}, {size.width, Toolbar::height}});
}

void NavigationController::placeContent(const ViewControllerPtr& controller) {
  const graphics::Rect frame = contentFrame();
  const ViewPtr& view = this->view();
  const graphics::Size size = view->bounds().size;
  const EdgeInsets safe = view->safeAreaInsets();
  // A view that reaches under a bar keeps its content clear of it through its safe area.
  EdgeInsets insets{0, safe.left, 0, safe.right};
  // With a top inset of 20 under a translucent bar, the content starts at y = 0 with an inset of
  // 64. Below an opaque bar it starts at 64 and needs none.
  if (frame.origin.y <= 0) insets.top = barHidden_ ? safe.top : safe.top + NavigationBar::height;
  if (frame.origin.y + frame.size.height >= size.height) {
    insets.bottom = toolbarHidden_ ? safe.bottom : safe.bottom + Toolbar::height;
  }
  const ViewPtr& content = controller->view();
  content->setFrame(frame);
  content->setSafeAreaInsets(insets);
}

void NavigationController::layoutContainedViews() {
  placeBars();
  if (transition_) return;  // the running slide owns the frames until it ends
  if (auto top = topViewController();
      top && top->isViewLoaded() && top->viewIfLoaded()->superview() == viewIfLoaded()) {
    placeContent(top);
  }
}

// Reports the top controller alone, and only once its view is inside this one; controllers below
// it are not on screen.
std::vector<ViewControllerPtr> NavigationController::childrenForAppearance() const {
  if (stack_.empty()) return {};
  const auto& top = stack_.back();
  if (!top->isViewLoaded() || !viewIfLoaded() || !top->viewIfLoaded()->isDescendantOf(viewIfLoaded().get())) return {};
  return {top};
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  if (barHidden_ == hidden) return;
  barHidden_ = hidden;
  if (!isViewLoaded()) {
    navigationBar_->setHidden(hidden);
    return;
  }
  // Shown before the slide in, and hidden only after the slide out, so that the bar can be seen
  // moving both ways.
  if (!hidden) navigationBar_->setHidden(false);
  auto apply = [this] {
    placeBars();
    if (auto top = topViewController(); top && !transition_) placeContent(top);
  };
  if (!animated) {
    apply();
    navigationBar_->setHidden(hidden);
    return;
  }
  std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared_from_this());
  View::animate(barHideDuration, apply, [weak](bool) {
    // Tests the current wish, not the one that started this animation: if the bar was asked back
    // in the meantime, it must stay visible.
    if (auto self = weak.lock(); self && self->barHidden_) self->navigationBar_->setHidden(true);
  });
}

// Follows the same order as setNavigationBarHidden: unhide, move, then hide.
void NavigationController::setToolbarHidden(bool hidden, bool animated) {
  if (toolbarHidden_ == hidden) return;
  toolbarHidden_ = hidden;
  if (!isViewLoaded()) {
    toolbar_->setHidden(hidden);
    return;
  }
  if (!hidden) toolbar_->setHidden(false);
  auto apply = [this] {
    placeBars();
    // During a push or pop only the bars move here, as the slide is animating the content's frame.
    if (auto top = topViewController(); top && !transition_) placeContent(top);
  };
  if (!animated) {
    apply();
    toolbar_->setHidden(hidden);
    return;
  }
  std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared_from_this());
  View::animate(barHideDuration, apply, [weak](bool) {
    if (auto self = weak.lock(); self && self->toolbarHidden_) self->toolbar_->setHidden(true);
  });
}

}  // namespace ui
