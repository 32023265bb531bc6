/*
 * Holds a primary and a secondary child controller and keeps their views arranged as two columns,
 * or as one when the view is narrow. Changes to the mode, widths or columns, and layout passes,
 * all end in update(), which repeats updateOnce() while requests arrive during a round. A round
 * runs in a fixed order: collapse or separate, resolve the display mode, compare the wanted
 * columns with shown_, then arrange the views and set their frames between the begin and end
 * appearance calls. Before the view loads a round does nothing, so settings are only stored until
 * loadView starts the first one.
 */
#include "platform/ui/SplitViewController.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"

namespace ui {

namespace {

bool contains(const std::vector<ViewControllerPtr>& list, const ViewControllerPtr& controller) {
  return std::find(list.begin(), list.end(), controller) != list.end();
}

bool isNavigation(const ViewControllerPtr& controller) {
  return std::dynamic_pointer_cast<NavigationController>(controller) != nullptr;
}

bool showsPrimary(SplitDisplayMode mode) {
  return mode == SplitDisplayMode::allVisible || mode == SplitDisplayMode::primaryOverlay;
}

// The clear cover between an overlaid column and the secondary: a click on it, or Escape (it lies
// in front of everything of the secondary), goes to `act` (true for Escape), which says whether
// it took it.
class ColumnCover : public Control {
 public:
  // The answer of act_ is dropped for a click: the cover has already taken it, so a refusal does
  // not pass it on to the secondary.
  explicit ColumnCover(std::function<bool(bool escape)> act) : act_(std::move(act)) {
    addTarget(this, ControlEvent::touchUpInside, [this] { act_(false); });
  }
  bool performEscape() override { return act_(true); }

 private:
  std::function<bool(bool escape)> act_;
};

}  // namespace

SplitViewController::SplitViewController() = default;

// A secondary still held while collapsed is left out, so handing this list back to
// setViewControllers at that time drops it.
std::vector<ViewControllerPtr> SplitViewController::viewControllers() const {
  std::vector<ViewControllerPtr> list;
  if (primary_) list.push_back(primary_);
  if (secondary_ && !collapsed_) list.push_back(secondary_);
  return list;
}

void SplitViewController::setViewControllers(std::vector<ViewControllerPtr> controllers) {
  // Nulls go before positions are read: {null, A, B} gives A as primary and B as secondary. An
  // empty list clears both columns.
  std::erase(controllers, nullptr);
  ViewControllerPtr primary = controllers.empty() ? nullptr : controllers.front();
  ViewControllerPtr secondary = controllers.size() > 1 ? controllers.back() : nullptr;
  setColumns(std::move(primary), std::move(secondary));
}

void SplitViewController::setColumns(ViewControllerPtr primary, ViewControllerPtr secondary) {
  // The braces copy both pointers, which keeps each old controller alive through its own detach.
  // One that only changes sides is not detached.
  for (const auto& old : {primary_, secondary_}) {
    if (old && old != primary && old != secondary) detach(old);
  }
  // The remembered controller sits on the old primary's stack, so it means nothing to separate()
  // once the primary is another one.
  if (pushedSecondary_ && primary != primary_) pushedSecondary_.reset();
  primary_ = std::move(primary);
  secondary_ = std::move(secondary);
  adopt(primary_);
  adopt(secondary_);
  refreshButtonTitle();
  update();
}

void SplitViewController::adopt(const ViewControllerPtr& controller) {
  // A controller that stays or swaps columns is already a child and must not be added a second
  // time.
  if (!controller || controller->parent().get() == this) return;
  addChild(controller);
  controller->didMove(this);
}

// The view is removed between the begin and end of the disappearance, so the controller hears both
// around the real change. Erasing it from shown_ keeps the next updateOnce() from counting it as
// leaving and sending a second disappearance.
void SplitViewController::detach(const ViewControllerPtr& controller) {
  const bool wasShown = contains(shown_, controller) && isShown();
  controller->willMove(nullptr);
  if (wasShown) controller->beginAppearanceTransition(false, false);
  const ViewPtr& view = controller->viewIfLoaded();
  // A view that was never loaded is not loaded just to be removed, and one that already sits under
  // another superview is left there.
  if (view && view->superview() == viewIfLoaded()) view->removeFromSuperview();
  if (wasShown) controller->endAppearanceTransition();
  std::erase(shown_, controller);
  controller->removeFromParent();
}

void SplitViewController::setPreferredDisplayMode(SplitDisplayMode mode) {
  preferred_ = mode;
  update();
}

void SplitViewController::setPreferredPrimaryColumnWidthFraction(double fraction) {
  fraction_ = fraction;
  update();
}

void SplitViewController::setMinimumPrimaryColumnWidth(double width) {
  minimumWidth_ = width;
  update();
}

void SplitViewController::setMaximumPrimaryColumnWidth(double width) {
  maximumWidth_ = width;
  update();
}

// Negative settings count as unset. In a view 1000 wide, a fraction of 0.4 gives 400, and a
// maximum of 350 cuts that to 350. The maximum is applied after the minimum, so it wins when the
// two conflict, and the view's width limits the result last.
double SplitViewController::primaryColumnWidth() {
  const double available = view()->bounds().size.width;
  double width = fraction_ >= 0 ? fraction_ * available : defaultPrimaryColumnWidth;
  if (minimumWidth_ >= 0) width = std::max(width, minimumWidth_);
  if (maximumWidth_ >= 0) width = std::min(width, maximumWidth_);
  return std::clamp(width, 0.0, std::max(0.0, available));
}

const BarButtonItemPtr& SplitViewController::displayModeButtonItem() {
  if (!displayModeButton_) {
    // The controller keeps the button, so a strong pointer in the action would form a cycle and
    // neither would be freed.
    std::weak_ptr<ViewController> weak = weak_from_this();
    displayModeButton_ = BarButtonItem::withTitle("", BarButtonItemStyle::plain, [weak](const BarButtonItemPtr&) {
      if (auto self = std::static_pointer_cast<SplitViewController>(weak.lock())) self->toggleDisplayMode();
    });
    // The title can be set only after the member is assigned, because refreshButtonTitle() returns
    // early while there is no button.
    refreshButtonTitle();
  }
  return displayModeButton_;
}

void SplitViewController::refreshButtonTitle() {
  if (!displayModeButton_) return;
  std::optional<std::string> title = primary_ ? primary_->title() : std::nullopt;
  displayModeButton_->setTitle(title.value_or("Menu"));
}

void SplitViewController::toggleDisplayMode() {
  if (collapsed_ || !isViewLoaded()) return;
  SplitDisplayMode target = SplitDisplayMode::primaryHidden;
  if (displayMode_ == SplitDisplayMode::primaryHidden) {
    const graphics::Size size = viewIfLoaded()->bounds().size;
    // With no earlier shown mode the view's shape decides: 1024 by 768 shows both columns, 768 by
    // 1024 lays the primary over the secondary.
    target = lastShownMode_.value_or(size.width > size.height ? SplitDisplayMode::allVisible
                                                              : SplitDisplayMode::primaryOverlay);
  }
  // This replaces the preferred mode, so after a toggle an automatic preference no longer follows
  // the view's shape.
  View::animate(transitionDuration, [&] { setPreferredDisplayMode(target); });
}

void SplitViewController::showDetailViewController(const ViewControllerPtr& controller, const std::any& sender) {
  (void)sender;
  if (!controller) return;
  if (auto delegate = delegate_.lock(); delegate && delegate->splitViewControllerShowDetail(*this, controller)) return;
  if (collapsed_) {
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
        navigation && !isNavigation(controller)) {
      navigation->push(controller, true);
      return;
    }
  }
  // While collapsed the controller is only held as the secondary: wantsShown() refuses it until
  // the columns separate.
  setColumns(primary_, controller);
}

void SplitViewController::show(const ViewControllerPtr& controller, const std::any& sender) {
  (void)sender;
  if (!controller) return;
  if (auto delegate = delegate_.lock(); delegate && delegate->splitViewControllerShow(*this, controller)) return;
  // Unlike showDetailViewController, this pushes whether collapsed or not. A navigation controller
  // is not pushed onto another one; it replaces the primary instead.
  if (auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
      navigation && !isNavigation(controller)) {
    navigation->push(controller, true);
    return;
  }
  setColumns(controller, secondary_);
}

bool SplitViewController::closeForEscape() {
  // While a presentation or dismissal is under way Escape is declined, so it neither steps back
  // nor starts another close.
  if (isBeingPresented() || isBeingDismissed()) return false;
  return stepBackInColumn() || ViewController::closeForEscape();
}

bool SplitViewController::stepBackInColumn() {
  for (const ViewControllerPtr& column : {primary_, secondary_}) {
    if (!column || !wantsShown(column)) continue;
    auto navigation = std::dynamic_pointer_cast<NavigationController>(column);
    // A stack with only its root is passed over, so the other column gets its turn before the
    // split view itself closes.
    if (navigation && navigation->viewControllers().size() > 1 && navigation->closeForEscape()) return true;
  }
  return false;
}

void SplitViewController::loadView() {
  ViewController::loadView();
  // A hidden primary column is placed at a negative x, and the clip keeps it from drawing to the
  // left of this view.
  viewIfLoaded()->setClipsToBounds(true);
  update();
}

void SplitViewController::layoutContainedViews() {
  update();
}

std::vector<ViewControllerPtr> SplitViewController::childrenForAppearance() const {
  std::vector<ViewControllerPtr> columns;
  for (const auto& column : {primary_, secondary_}) {
    if (column && wantsShown(column)) columns.push_back(column);
  }
  return columns;
}

// While collapsed the primary counts as shown whatever the display mode, even primaryHidden.
// Expanded, the secondary counts as shown in each mode, also under an overlay.
bool SplitViewController::wantsShown(const ViewControllerPtr& controller) const {
  if (controller == primary_) return collapsed_ || displayMode_ != SplitDisplayMode::primaryHidden;
  if (controller == secondary_) return !collapsed_;
  return false;
}

// Only the automatic preference is resolved by shape. A square view, or none yet, is not wider
// than high and gives primaryHidden.
SplitDisplayMode SplitViewController::resolvedMode() const {
  if (preferred_ != SplitDisplayMode::automatic) return preferred_;
  const graphics::Size size = viewIfLoaded() ? viewIfLoaded()->bounds().size : graphics::Size{};
  return size.width > size.height ? SplitDisplayMode::allVisible : SplitDisplayMode::primaryHidden;
}

void SplitViewController::update() {
  // The delegate may change the settings from inside an update: that runs one more round.
  if (updating_) {
    // Several requests during one round merge into a single further round, and the loop ends after
    // a round without one. The nested caller returns before its change is applied.
    updateAgain_ = true;
    return;
  }
  updating_ = true;
  do {
    updateAgain_ = false;
    updateOnce();
  } while (updateAgain_);
  updating_ = false;
}

void SplitViewController::updateOnce() {
  if (!isViewLoaded()) return;
  const double width = viewIfLoaded()->bounds().size.width;
  // Before layout the width is 0, which would pass for narrow and collapse a compact view too
  // early. In a compact size class 700 still collapses and 701 does not.
  if (width > 0) {
    // A tablet's split view keeps both columns however narrow its window gets (its horizontal
    // size class stays regular); a phone's collapses into one.
    const bool narrow =
        width <= compactWidthLimit && traitCollection().horizontalSizeClass == UserInterfaceSizeClass::compact;
    if (narrow && !collapsed_) collapse();
    if (!narrow && collapsed_) separate();
  }
  const SplitDisplayMode mode = resolvedMode();
  if (mode != displayMode_) {
    // The delegate is told while displayMode() still gives the old mode. If it changes the
    // preference here, this round finishes with the mode already resolved and the next round
    // applies the new one.
    if (auto delegate = delegate_.lock()) delegate->splitViewControllerWillChangeToDisplayMode(*this, mode);
    displayMode_ = mode;
  }
  if (showsPrimary(displayMode_)) lastShownMode_ = displayMode_;

  // The wanted columns depend on collapsed_ and displayMode_, so both must be settled before this
  // point.
  std::vector<ViewControllerPtr> wanted = childrenForAppearance();
  std::vector<ViewControllerPtr> leaving;
  std::vector<ViewControllerPtr> coming;
  for (const auto& column : shown_) {
    if (!contains(wanted, column)) leaving.push_back(column);
  }
  for (const auto& column : wanted) {
    if (!contains(shown_, column)) coming.push_back(column);
  }
  // Read once, so that the begin and end calls below stay paired even if a callback changes
  // whether this controller is shown.
  const bool onScreen = isShown();
  if (onScreen) {
    for (const auto& column : leaving) column->beginAppearanceTransition(false, false);
    for (const auto& column : coming) column->beginAppearanceTransition(true, false);
  }
  arrangeViews();
  placeColumns();
  // Updated off screen too, so that a later round compares against the right columns.
  shown_ = std::move(wanted);
  if (onScreen) {
    for (const auto& column : leaving) column->endAppearanceTransition();
    for (const auto& column : coming) column->endAppearanceTransition();
  }
}

void SplitViewController::arrangeViews() {
  const ViewPtr& root = viewIfLoaded();
  if (secondary_) {
    if (!collapsed_) {
      const ViewPtr& view = secondary_->view();
      // Index 0 puts the secondary at the back, behind the cover and the primary.
      if (view->superview() != root) root->insertSubview(view, 0);
    } else if (const ViewPtr& view = secondary_->viewIfLoaded(); view && view->superview() == root) {
      view->removeFromSuperview();
    }
  }
  if (primary_) {
    const ViewPtr& view = primary_->view();
    if (view->superview() != root) {
      root->addSubview(view);
    } else {
      // A hidden primary stays in the hierarchy and is only moved aside, which lets a mode change
      // inside an animation slide it.
      root->bringSubviewToFront(view.get());
    }
    view->setClipsToBounds(!collapsed_);
  }
  arrangeCover(root);
}

void SplitViewController::arrangeCover(const ViewPtr& root) {
  const bool overlaid = primary_ && secondary_ && !collapsed_ && displayMode_ == SplitDisplayMode::primaryOverlay;
  if (!overlaid) {
    // The cover is only taken out of the view and kept for the next overlay.
    if (cover_) cover_->removeFromSuperview();
    return;
  }
  if (!cover_) {
    // No background: it takes the click beside the column and draws nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The cover belongs to the controller and holds this function, so the capture is weak to avoid
    // a cycle.
    cover_ = std::make_shared<ColumnCover>([weak](bool escape) {
      auto self = std::static_pointer_cast<SplitViewController>(weak.lock());
      if (!self || self->displayMode_ != SplitDisplayMode::primaryOverlay) return false;
      // Escape goes back in the column first, as its back button would.
      if (escape) {
        auto navigation = std::dynamic_pointer_cast<NavigationController>(self->primary_);
        if (navigation && navigation->viewControllers().size() > 1 && navigation->closeForEscape()) return true;
      }
      if (!self->hidesOverlaidPrimaryOnClickBeside()) return false;
      self->toggleDisplayMode();
      return true;
    });
    cover_->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  }
  cover_->setFrame(root->bounds());
  // The primary's view must already be a subview of root here, which arrangeViews() sees to before
  // calling this.
  if (cover_->superview() != root) root->insertSubviewBelow(cover_, primary_->view().get());
}

// With a view 1000 wide and a primary of 320, allVisible gives the secondary x 320 and width 680.
// An overlay leaves it the full 1000 under the primary, and primaryHidden does the same with the
// primary at x -320.
void SplitViewController::placeColumns() {
  const graphics::Size size = viewIfLoaded()->bounds().size;
  const double primaryWidth = primaryColumnWidth();
  if (primary_) {
    graphics::Rect frame{{0, 0}, {primaryWidth, size.height}};
    if (collapsed_) {
      frame.size.width = size.width;
    } else if (displayMode_ == SplitDisplayMode::primaryHidden) {
      frame.origin.x = -primaryWidth;
    }
    if (primary_->view()->frame() != frame) primary_->view()->setFrame(frame);
  }
  if (secondary_ && !collapsed_) {
    graphics::Rect frame{{0, 0}, size};
    if (displayMode_ == SplitDisplayMode::allVisible && primary_) {
      frame.origin.x = primaryWidth;
      frame.size.width = std::max(0.0, size.width - primaryWidth);
    }
    if (secondary_->view()->frame() != frame) secondary_->view()->setFrame(frame);
  }
}

void SplitViewController::collapse() {
  // Set before the delegate is asked, so it already sees the split view as collapsed.
  collapsed_ = true;
  const ViewControllerPtr secondary = secondary_;
  if (!secondary) return;
  if (auto delegate = delegate_.lock();
      delegate && delegate->splitViewControllerCollapseSecondary(*this, secondary, primary_)) {
    return;
  }
  auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
  // The secondary then stays a held child: arrangeViews() takes its view out, and separate() finds
  // it still in place.
  if (!navigation || isNavigation(secondary)) return;
  // The primary's stack takes it over: it leaves this container before the push adopts it.
  detach(secondary);
  secondary_.reset();
  pushedSecondary_ = secondary;
  navigation->push(secondary, false);
}

void SplitViewController::separate() {
  collapsed_ = false;
  ViewControllerPtr secondary;
  if (auto delegate = delegate_.lock()) secondary = delegate->splitViewControllerSeparateSecondary(*this, primary_);
  auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
  if (!secondary && pushedSecondary_ && navigation) {
    const auto& stack = navigation->viewControllers();
    const auto it = std::find(stack.begin(), stack.end(), pushedSecondary_);
    // The root of the stack has nothing below it to pop to, so it is left there. With a stack of
    // A, S and a remembered S, the stack goes back to A and S becomes the secondary again.
    if (it != stack.end() && it != stack.begin()) {
      secondary = pushedSecondary_;
      navigation->popTo(*(it - 1), false);
      // A popped controller stays a child of the stack until its transition ends.
      if (secondary->parent()) secondary->removeFromParent();
    }
  }
  pushedSecondary_.reset();
  // Without a replacement, a secondary held through the collapse remains and is shown again by the
  // same round.
  if (!secondary) return;
  if (secondary_ && secondary_ != secondary) detach(secondary_);
  secondary_ = secondary;
  adopt(secondary_);
}

}  // namespace ui
