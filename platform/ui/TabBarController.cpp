/*
 * Holds several child controllers and keeps the view of the selected one in its own view, above a
 * tab bar. Taps come through the bar's handler to userSelected, which asks the delegate and then
 * joins the path that selections in code take: setSelectedIndex stores the index, moves the
 * highlight and calls showSelected. What is selected and what is on display are kept apart
 * (selected_ and shown_), so a selection made before the view loads is just remembered and
 * loadView shows it later.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

bool contains(const std::vector<ViewControllerPtr>& list, const ViewControllerPtr& controller) {
  return std::find(list.begin(), list.end(), controller) != list.end();
}

}  // namespace

TabBarController::TabBarController() = default;

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
  (void)animated;
  // Null entries go first, because the loops below dereference each controller.
  std::erase(controllers, nullptr);
  // Read before the list changes: selected_ is only an index and would point at another controller
  // in the new list.
  const auto previous = selectedViewController();
  std::vector<ViewControllerPtr> removed;
  for (const auto& controller : controllers_) {
    if (!contains(controllers, controller)) {
      controller->willMove(nullptr);
      removed.push_back(controller);
    }
  }
  controllers_ = std::move(controllers);
  for (const auto& controller : controllers_) {
    // A controller kept from the old list is already a child and gets no second round of parent
    // calls.
    if (controller->parent().get() == this) continue;
    addChild(controller);
    controller->didMove(this);
  }

  const int count = static_cast<int>(controllers_.size());
  const auto kept = std::find(controllers_.begin(), controllers_.end(), previous);
  if (count == 0) {
    selected_ = notFound;
  } else if (previous && kept != controllers_.end()) {
    // The selection follows the controller, not the position: with B selected in A, B, C, the new
    // list C, B gives index 1.
    selected_ = static_cast<int>(kept - controllers_.begin());
  } else if (selected_ == notFound) {
    selected_ = 0;
  } else {
    // The selected controller is gone, so its position is kept where possible: index 3 with a new
    // list of two becomes min(3, 1) = 1.
    selected_ = std::min(selected_, count - 1);
  }

  // Swaps the views while the removed controllers are still children, so an outgoing one gets its
  // disappearance events before it loses its parent.
  showSelected(shown_);
  for (const auto& controller : removed) controller->removeFromParent();
  reloadTabBarItems();
}

void TabBarController::setSelectedIndex(int index) {
  if (index < 0 || index >= static_cast<int>(controllers_.size())) return;
  selected_ = index;
  if (tabBar_) tabBar_->setSelectedIndex(static_cast<std::size_t>(index));
  showSelected(shown_);
}

ViewControllerPtr TabBarController::selectedViewController() const {
  // Also covers notFound, which is larger than any list size.
  if (selected_ < 0 || selected_ >= static_cast<int>(controllers_.size())) return nullptr;
  return controllers_[static_cast<std::size_t>(selected_)];
}

void TabBarController::setSelectedViewController(const ViewControllerPtr& controller) {
  const auto it = std::find(controllers_.begin(), controllers_.end(), controller);
  if (!controller || it == controllers_.end()) return;
  setSelectedIndex(static_cast<int>(it - controllers_.begin()));
}

const TabBarPtr& TabBarController::tabBar() {
  // Loading the view is what creates the bar.
  view();
  return tabBar_;
}

void TabBarController::setTabBarHidden(bool hidden) {
  tabBarHidden_ = hidden;
  if (!isViewLoaded()) return;
  tabBar_->setHidden(hidden);
  layoutContainedViews();
}

void TabBarController::reloadTabBarItems() {
  if (!tabBar_) return;
  std::vector<TabBarItem> items;
  items.reserve(controllers_.size());
  for (const auto& controller : controllers_) items.push_back(controller->tabBarItem());
  tabBar_->setItems(std::move(items));
  tabBar_->setSelectedIndex(selected_ == notFound ? std::nullopt : std::optional<std::size_t>(selected_));
}

void TabBarController::loadView() {
  ViewController::loadView();
  const ViewPtr& root = viewIfLoaded();
  tabBar_ = std::make_shared<TabBar>();
  tabBar_->setHidden(tabBarHidden_);
  // The bar belongs to this controller and holds the handler, so a strong pointer here would be a
  // cycle. Locking it also keeps the controller alive through the delegate calls.
  std::weak_ptr<ViewController> weak = weak_from_this();
  tabBar_->setSelectionHandler([this, weak](std::size_t index) {
    if (auto keep = weak.lock()) userSelected(index);
  });
  // The bar has to be a subview before showSelected, which inserts the child's view below it.
  root->addSubview(tabBar_);
  reloadTabBarItems();
  showSelected(nullptr);
  layoutContainedViews();
}

void TabBarController::userSelected(std::size_t index) {
  if (index >= controllers_.size()) return;
  const ViewControllerPtr controller = controllers_[index];
  auto delegate = delegate_.lock();
  if (delegate && !delegate->tabBarControllerShouldSelect(*this, controller)) return;
  setSelectedIndex(static_cast<int>(index));
  if (delegate) delegate->tabBarControllerDidSelect(*this, controller);
}

// The old controller is taken by value because callers pass shown_, which is overwritten before
// the closing events are sent.
void TabBarController::showSelected(ViewControllerPtr old) {
  const auto next = selectedViewController();
  if (!isViewLoaded()) return;
  if (next == old && (!next || (next->viewIfLoaded() && next->viewIfLoaded()->superview() == viewIfLoaded()))) {
    return;
  }
  // Read once, so that each begin call is matched by its end call.
  const bool onScreen = isShown();
  if (onScreen) {
    if (old) old->beginAppearanceTransition(false, false);
    if (next) next->beginAppearanceTransition(true, false);
  }
  if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview() == viewIfLoaded()) {
    old->viewIfLoaded()->removeFromSuperview();
  }
  if (next) {
    const ViewPtr& view = next->view();
    view->setFrame(contentFrame());
    view->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
    viewIfLoaded()->insertSubviewBelow(view, tabBar_.get());
  }
  shown_ = next;
  if (onScreen) {
    if (old) old->endAppearanceTransition();
    if (next) next->endAppearanceTransition();
  }
}

graphics::Rect TabBarController::contentFrame() const {
  const graphics::Rect bounds = viewIfLoaded()->bounds();
  if (tabBarHidden_ || !tabBar_ || tabBar_->isHidden()) return bounds;
  return {bounds.origin, {bounds.size.width, std::max(0.0, bounds.size.height - tabBar_->frame().size.height)}};
}

void TabBarController::layoutContainedViews() {
  const ViewPtr& root = viewIfLoaded();
  if (!root || !tabBar_) return;
  const graphics::Rect bounds = root->bounds();
  // With a bottom safe area of 34 the bar is 49 + 34 = 83 high. It gets its frame first, since
  // contentFrame subtracts that height.
  const double height = TabBar::barHeight + root->safeAreaInsets().bottom;
  tabBar_->setFrame({{0, bounds.size.height - height}, {bounds.size.width, height}});
  if (shown_ && shown_->viewIfLoaded()) shown_->viewIfLoaded()->setFrame(contentFrame());
}

}  // namespace ui
