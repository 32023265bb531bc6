/*
 * Keeps a tree of views and turns changes of geometry, constraints and appearance into layout
 * passes, touch targets and values to draw. Setters change the model at once; those of animated
 * properties first call willAnimate, which samples the value on screen so that presentation() can
 * interpolate from it. Layout and constraint requests set flags up the superview chain and queue a
 * pass on the root, whose engine solves the constraints before layoutSubviews runs from the top
 * down. Ownership runs downwards through subviews_, while the links back up are raw pointers that
 * have to be cleared whenever a view is detached or destroyed.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Control.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/ViewController.h"

namespace ui {

namespace {

// A pass that keeps asking for more layout after this many rounds is a feedback loop between
// views; stopping it keeps the app responsive.
constexpr int maxLayoutRounds = 32;

// Below this, a view is treated as invisible for touches.
constexpr double minimumHitAlpha = 0.01;

// Builds the rectangle with the anchor point at the origin, transforms it there, and then moves it
// to the centre, so turns and scales happen about the anchor. With anchor (0.5, 0.5), size 100 x
// 50, centre (200, 100) and no transform, local starts at (-50, -25) and the result at (150, 75).
graphics::Rect frameOf(graphics::Point center, graphics::Size size, const AffineTransform& transform,
                       graphics::Point anchor) {
  const graphics::Rect local{{-anchor.x * size.width, -anchor.y * size.height}, size};
  graphics::Rect around = transform.isIdentity() ? local : transform.applyToRect(local);
  around.origin.x += center.x;
  around.origin.y += center.y;
  return around;
}

// Transforms are interpolated as scale, rotation and translation, so a turn stays a turn
// half-way instead of shrinking through a squashed matrix.
AnimatedValue decompose(const AffineTransform& t) {
  // A negative determinant means that the matrix mirrors. The mirror is carried as a negated y
  // scale, as with a = 1, d = -1, where the determinant is -1.
  const double det = t.a * t.d - t.b * t.c;
  return {t.xScale(), det < 0 ? -t.yScale() : t.yScale(), t.rotation(), t.tx, t.ty, 0};
}

// Reads the slots in the order decompose fills them. The translation is written in after the
// multiplication, so that neither scale nor rotation acts on it.
AffineTransform compose(const AnimatedValue& v) {
  AffineTransform t = AffineTransform::makeScale(v[0], v[1]).concatenating(AffineTransform::makeRotation(v[2]));
  t.tx = v[3];
  t.ty = v[4];
  return t;
}

// One counter serves all views, so install orders can be compared across the tree. The first
// number given out is 1.
std::uint64_t nextInstallOrder() {
  static std::uint64_t order = 0;
  return ++order;
}

}  // namespace

View::View() = default;

// No shared pointer holds the view during construction, so this setFrame starts no animation, even
// inside an animate block, and queues no pass. It does leave the view marked as needing layout.
View::View(const graphics::Rect& frame) {
  setFrame(frame);
}

View::~View() {
  // Subviews, constraints, guides and recognizers may be held elsewhere and outlive this view.
  // Their raw pointers back to it are cleared here, or they would dangle.
  for (auto& subview : subviews_) subview->superview_ = nullptr;
  for (auto& constraint : constraints_) constraint->installedOn_ = nullptr;
  for (auto* guide : {&safeAreaGuide_, &marginsGuide_, &topGuide_, &bottomGuide_}) {
    if (*guide) (*guide)->owningView_ = nullptr;
  }
  for (auto& guide : layoutGuides_) guide->owningView_ = nullptr;
  for (auto& recognizer : gestureRecognizers_) recognizer->view_ = nullptr;
}

// Null when no shared pointer holds the view, which includes the time inside its constructor and
// destructor. Methods that run callbacks keep the result in a local so that the view survives
// losing its last other owner.
ViewPtr View::sharedView() {
  return std::static_pointer_cast<View>(weak_from_this().lock());
}

// --- Geometry ---

graphics::Rect View::untransformedFrame() const {
  const graphics::Size size = bounds_.size;
  return {{center_.x - anchorPoint_.x * size.width, center_.y - anchorPoint_.y * size.height}, size};
}

// Writes the size and the centre but leaves the bounds origin, and with it a scroll position,
// alone. A frame at (10, 20) of 100 x 40 with the anchor in the middle gives the centre (60, 40).
void View::setUntransformedFrame(const graphics::Rect& frame) {
  const graphics::Size oldSize = bounds_.size;
  const graphics::Point center{frame.origin.x + anchorPoint_.x * frame.size.width,
                               frame.origin.y + anchorPoint_.y * frame.size.height};
  if (oldSize == frame.size && center == center_) return;
  // Both calls come before the fields are written, because willAnimate reads the present values as
  // the start of an animation.
  if (center != center_) willAnimate(AnimatedProperty::center);
  if (oldSize != frame.size) willAnimate(AnimatedProperty::bounds);
  bounds_.size = frame.size;
  center_ = center;
  // The new size has to be stored by now: the subviews read it from this view's bounds_ and get
  // the old one as the argument.
  if (oldSize != frame.size) boundsSizeChanged(oldSize);
  geometryChanged();
}

// With a transform this is the upright rectangle around the transformed view: one of 100 x 50
// given a quarter turn reports 50 x 100.
graphics::Rect View::frame() const {
  if (transform_.isIdentity()) return untransformedFrame();
  return frameOf(center_, bounds_.size, transform_, anchorPoint_);
}

// Takes the rectangle as the one before the transform. Setting frame() back on a turned view
// therefore changes its size rather than leaving it as it was.
void View::setFrame(const graphics::Rect& frame) {
  setUntransformedFrame(frame);
}

// The centre stays, so a new size spreads about the anchor point: going from 100 to 200 wide with
// the anchor in the middle moves the left edge 50 to the left. A change of origin alone skips
// autoresizing, since the subviews' margins are measured from that origin.
void View::setBounds(const graphics::Rect& bounds) {
  if (bounds == bounds_) return;
  willAnimate(AnimatedProperty::bounds);
  const graphics::Size oldSize = bounds_.size;
  bounds_ = bounds;
  if (oldSize != bounds.size) {
    boundsSizeChanged(oldSize);
  } else {
    // The content moved inside the view (a scroll): the subviews may want to follow.
    setNeedsLayout();
  }
  geometryChanged();
}

void View::setCenter(graphics::Point center) {
  if (center == center_) return;
  willAnimate(AnimatedProperty::center);
  center_ = center;
  geometryChanged();
}

void View::setTransform(const AffineTransform& transform) {
  if (transform == transform_) return;
  willAnimate(AnimatedProperty::transform);
  transform_ = transform;
  geometryChanged();
}

// The centre stays, so the frame moves: on an untransformed view 100 wide, going from x = 0.5 to 0
// shifts it 50 to the right. No animation is recorded for the anchor point.
void View::setAnchorPoint(graphics::Point anchorPoint) {
  if (anchorPoint == anchorPoint_) return;
  anchorPoint_ = anchorPoint;
  geometryChanged();
}

void View::boundsSizeChanged(graphics::Size oldSize) {
  if (autoresizesSubviews_) {
    // The copy keeps the loop valid, and the subviews alive, if subviews_ changes while they
    // resize.
    auto subviews = subviews_;
    for (auto& subview : subviews) subview->resizeWithOldSuperviewSize(oldSize);
  }
  setNeedsLayout();
}

// Splits a change of the superview's length among the flexible parts in proportion to their old
// lengths. With margin 20, size 60, length 100 and a flexible start and size, the shares are 20/80
// = 0.25 and 60/80 = 0.75, and the fixed end gets none. The end's share is not returned, as it is
// what the other two leave over.
View::AxisShares View::autoresizeShares(double margin, double size, double length, bool flexibleStart,
                                        bool flexibleSize, bool flexibleEnd) {
  const int flexibleCount = int(flexibleStart) + int(flexibleSize) + int(flexibleEnd);
  if (flexibleCount == 0) return {0, 0};
  // Negative lengths count as zero, as for a view that sticks out of its superview; otherwise a
  // share could turn negative or exceed 1.
  const double startPart = flexibleStart ? std::max(margin, 0.0) : 0.0;
  const double sizePart = flexibleSize ? std::max(size, 0.0) : 0.0;
  const double endPart = flexibleEnd ? std::max(length - margin - size, 0.0) : 0.0;
  const double total = startPart + sizePart + endPart;
  if (total > 0) return {startPart / total, sizePart / total};
  // Here the flexible parts have no length to set a proportion, so they share equally: with size
  // and end flexible and both zero, the size takes 0.5. This also avoids a division by zero.
  return {flexibleStart ? 1.0 / flexibleCount : 0.0, flexibleSize ? 1.0 / flexibleCount : 0.0};
}

// Runs after the superview has its new bounds, so the change is those bounds minus oldSize. It
// works on the untransformed frame, because the enclosing rectangle of a turned view would feed
// the turn into its size. With shares 0.25 and 0.75, a superview 40 wider moves the view by 10 and
// widens it by 30.
void View::resizeWithOldSuperviewSize(graphics::Size oldSize) {
  if (autoresizingMask_ == AutoresizingMask::none || !superview_) return;
  const graphics::Rect& parent = superview_->bounds_;
  graphics::Rect frame = untransformedFrame();
  // Margins are measured from the superview's bounds origin, so a scrolled superview does not make
  // them look larger or smaller.
  const double left = frame.origin.x - parent.origin.x;
  const double top = frame.origin.y - parent.origin.y;
  const AxisShares x = autoresizeShares(
      left, frame.size.width, oldSize.width, autoresizingMask_ & AutoresizingMask::flexibleLeftMargin,
      autoresizingMask_ & AutoresizingMask::flexibleWidth, autoresizingMask_ & AutoresizingMask::flexibleRightMargin);
  const AxisShares y = autoresizeShares(
      top, frame.size.height, oldSize.height, autoresizingMask_ & AutoresizingMask::flexibleTopMargin,
      autoresizingMask_ & AutoresizingMask::flexibleHeight, autoresizingMask_ & AutoresizingMask::flexibleBottomMargin);
  const double dx = parent.size.width - oldSize.width;
  const double dy = parent.size.height - oldSize.height;
  frame.origin.x += dx * x.start;
  frame.origin.y += dy * y.start;
  frame.size.width += dx * x.size;
  frame.size.height += dy * y.size;
  setUntransformedFrame(frame);
}

// Called once the new geometry is stored. A view without an engine owner needs just a redraw; one
// with an owner also makes the constraints be solved again.
void View::geometryChanged() {
  needsDisplay_ = true;
  if (engineOwner_) {
    // Constraints may read this view's frame: solve again on the next pass.
    engineOwner_->setNeedsUpdate();
    scheduleLayoutPass();
  }
}

void View::setNeedsDisplayInRect(const graphics::Rect& rect) {
  // Written as a negated test so that a NaN width or height is turned away together with zero and
  // negative ones.
  if (!(rect.size.width > 0 && rect.size.height > 0)) return;
  if (!contentDamage_) {
    contentDamage_ = rect;
    return;
  }
  // The damage is kept as one rectangle that encloses all requests so far: (0, 0, 10, 10) and (20,
  // 5, 10, 10) become (0, 0, 30, 15). The reference reads the old value, so the four edges are
  // computed before contentDamage_ is assigned.
  const graphics::Rect& was = *contentDamage_;
  const double left = std::min(was.origin.x, rect.origin.x);
  const double top = std::min(was.origin.y, rect.origin.y);
  const double right = std::max(was.origin.x + was.size.width, rect.origin.x + rect.size.width);
  const double bottom = std::max(was.origin.y + was.size.height, rect.origin.y + rect.size.height);
  contentDamage_ = graphics::Rect{{left, top}, {right - left, bottom - top}};
}

// --- Appearance ---

void View::setAlpha(double alpha) {
  // Clamped before the comparison, so asking an opaque view for 1.5 counts as no change and starts
  // no animation.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha != alpha_) willAnimate(AnimatedProperty::alpha);
  alpha_ = alpha;
  setNeedsDisplay();
}

void View::setContentMode(ContentMode mode) {
  if (contentMode_ == mode) return;
  contentMode_ = mode;
  setNeedsDisplay();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  setNeedsDisplay();
  // The flag is stored first, so that the touches are checked against the new state. Showing a
  // view again asks for no such check.
  if (hidden) EventDispatcher::revalidateTouches();
}

void View::setUserInteractionEnabled(bool enabled) {
  userInteractionEnabled_ = enabled;
  if (!enabled) EventDispatcher::revalidateTouches();
}

void View::setBackgroundColor(std::optional<graphics::Color> color) {
  if (color != backgroundColor_) willAnimate(AnimatedProperty::backgroundColor);
  backgroundColor_ = color;
  setNeedsDisplay();
}

graphics::Color View::tintColor() const {
  // The nearest colour set on this view or an ancestor wins, so a subview without its own follows
  // its superview without storing a copy.
  for (const View* v = this; v; v = v->superview_) {
    if (v->tintColor_) return *v->tintColor_;
  }
  return defaultTintColor;
}

void View::setTintColor(std::optional<graphics::Color> color) {
  if (color == tintColor_) return;
  // The resolved colour is taken before the write, since what counts is what the view shows.
  // Giving a view the very colour it inherits stores it but notifies nobody.
  const graphics::Color before = tintColor();
  tintColor_ = color;
  notifyTintChange(before);
}

void View::tintColorDidChange() {
  setNeedsDisplay();
}

// `before` is what this view showed; the subviews that inherit showed the same.
void View::notifyTintChange(const graphics::Color& before) {
  // An unchanged result ends the walk here, because the subviews that inherit from this view see
  // no change either.
  if (tintColor() == before) return;
  ViewPtr keep = sharedView();
  tintColorDidChange();
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    // A subview with its own tint shields its whole branch. The superview test skips one that an
    // earlier callback took out of this view.
    if (subview->superview_ == this && !subview->tintColor_) subview->notifyTintChange(before);
  }
}

void View::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
  clipsToBounds_ = clips;
  setNeedsDisplay();
}

// A negative, infinite or NaN width becomes 0, so drawing code gets a finite width. The shadow
// radius follows the same rule, and the shadow opacity is also capped at 1.
void View::setBorderWidth(double width) {
  borderWidth_ = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
  setNeedsDisplay();
}

void View::setBorderColor(const graphics::Color& color) {
  borderColor_ = color;
  setNeedsDisplay();
}

void View::setShadowColor(const graphics::Color& color) {
  shadowColor_ = color;
  setNeedsDisplay();
}

void View::setShadowOpacity(double opacity) {
  shadowOpacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
  setNeedsDisplay();
}

void View::setShadowOffset(graphics::Size offset) {
  shadowOffset_ = offset;
  setNeedsDisplay();
}

void View::setShadowRadius(double radius) {
  shadowRadius_ = std::isfinite(radius) ? std::max(radius, 0.0) : 0.0;
  setNeedsDisplay();
}

// --- Hierarchy ---

ViewPtr View::superview() const {
  // Also null when the superview exists but no shared pointer holds it.
  return superview_ ? superview_->sharedView() : nullptr;
}

View* View::rootView() {
  View* view = this;
  while (view->superview_) view = view->superview_;
  return view;
}

// A view counts as its own descendant. insertSubviewAt relies on this to refuse adding a view to
// itself with the same test that prevents cycles.
bool View::isDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

void View::addSubview(const ViewPtr& view) {
  insertSubviewAt(view, subviews_.size());
}

void View::insertSubview(const ViewPtr& view, std::size_t index) {
  insertSubviewAt(view, index);
}

// An unknown or null sibling puts the view in front of all others; insertSubviewBelow puts it
// behind all others in that case. The index may count the view itself when it is already a
// subview, which insertSubviewAt corrects.
void View::insertSubviewAbove(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  insertSubviewAt(view, it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  insertSubviewAt(view, it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin()));
}

void View::insertSubviewAt(const ViewPtr& view, std::size_t index) {
  if (!view) return;
  // A cycle would make the loops that follow superview_ run forever, so it is refused before
  // anything changes.
  if (isDescendantOf(view.get())) {
    detail::logWarning("addSubview: a view cannot become a subview of itself or of its descendant; ignored");
    return;
  }
  ViewPtr keep = view;  // removing it from its old place must not free it
  if (view->superview_ == this) {
    // A move among siblings: the index counts the other subviews.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    const std::size_t oldIndex = std::size_t(it - subviews_.begin());
    subviews_.erase(it);
    // The index was counted with the view still in its old slot. With A, B, C and A sent to index
    // 2, erasing leaves B, C; the index drops to 1 and the order becomes B, A, C.
    if (index > oldIndex) --index;
    // An index past the end appends. A move among siblings calls no move callbacks and asks for no
    // layout, because the superview stays the same.
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    setNeedsDisplay();
    return;
  }
  view->willMoveToSuperview(this);
  // The tint and the engine state both depend on the old ancestors, so they have to be read before
  // the view is detached.
  const graphics::Color tintBefore = view->tintColor();
  const bool hadEngine = view->engine_ != nullptr || (view->superview_ && view->rootView()->engine_);
  if (view->superview_) view->detachFromSuperview();
  // Detaching can give the view an engine of its own, as it is then a root for a moment. Inside a
  // tree the root's engine does the solving, so that one is dropped.
  view->engine_.reset();
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  view->superview_ = this;
  // Requests made before the insertion marked the old ancestors at most. The new ones need the
  // mark too, or the update walk from the root would not reach this view.
  if (view->needsUpdateConstraints_ || view->descendantNeedsUpdateConstraints_) {
    view->markDescendantNeedsUpdateConstraints();
  }
  View* root = rootView();
  // A view that comes with constraints needs an engine even if the new tree had none so far. A
  // tree that never used constraints stays without one.
  if (hadEngine || root->engine_) root->engine(true)->setNeedsUpdate();
  view->setNeedsLayout();
  setNeedsDisplay();
  // The callbacks come last, when the links, flags and engine already describe the new place.
  view->didMoveToSuperview();
  view->notifyTintChange(tintBefore);
}

// The end of subviews_ is the front: hitTest looks there first. The local pointer keeps the view
// alive between the erase and the push.
void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr moved = *it;
  subviews_.erase(it);
  subviews_.push_back(std::move(moved));
  setNeedsDisplay();
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr moved = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), std::move(moved));
  setNeedsDisplay();
}

void View::removeFromSuperview() {
  if (!superview_) return;
  // The superview may hold the last reference, and the rest of this method still uses the view.
  ViewPtr keep = sharedView();
  willMoveToSuperview(nullptr);
  const graphics::Color tintBefore = tintColor();
  detachFromSuperview();
  interruptAnimationsInSubtree();
  didMoveToSuperview();
  notifyTintChange(tintBefore);
  // Touches and first responder are checked after the view has left the tree. The removed subtree
  // is still whole, so isDescendantOf finds a responder deep inside it.
  EventDispatcher::revalidateTouches();
  if (ViewPtr responder = firstResponder(); responder && responder->isDescendantOf(this)) {
    responder->resignFirstResponder();
  }
}

void View::detachFromSuperview() {
  // Constraints held above this view that name something inside it cannot hold any more.
  const auto namesThisSubtree = [this](const LayoutConstraintPtr& constraint) {
    for (const auto& item : {constraint->firstItem(), constraint->secondItem()}) {
      if (!item) continue;
      View* owner = item->layoutOwner();
      if (owner && owner->isDescendantOf(this)) return true;
    }
    return false;
  };
  // A constraint can be installed on any ancestor of the items it names, so the whole chain is
  // searched. Clearing installedOn_ serves as the mark for the erase below. Constraints installed
  // inside the subtree stay with it.
  for (View* ancestor = superview_; ancestor; ancestor = ancestor->superview_) {
    auto& list = ancestor->constraints_;
    for (auto& constraint : list) {
      if (namesThisSubtree(constraint)) constraint->installedOn_ = nullptr;
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& c) { return c->installedOn_ == nullptr; }),
               list.end());
  }
  // The old root has to be found and told while superview_ still links to it; after the unlink
  // rootView() returns this view.
  View* oldRoot = rootView();
  const bool hadEngine = oldRoot->engine_ != nullptr;
  if (hadEngine) {
    oldRoot->engine_->setNeedsUpdate();
    oldRoot->scheduleLayoutPass();
  }
  auto& siblings = superview_->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [&](const ViewPtr& v) { return v.get() == this; });
  // Keeps the view alive when the erase drops the superview's reference, since members are still
  // used afterwards.
  ViewPtr keep = *it;
  superview_->setNeedsDisplay();
  siblings.erase(it);
  superview_ = nullptr;
  // This view is now a root. It gets an engine of its own so that the constraints inside it keep
  // working while it is detached.
  if (hadEngine) engine(true)->setNeedsUpdate();
}

ViewPtr View::viewWithTag(int tag) {
  // Depth first with the view itself before its subviews, so of several views with the same tag
  // the first in that order is returned.
  if (tag_ == tag) return sharedView();
  for (auto& subview : subviews_) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// --- Layout passes ---

void View::layoutSubviews() {
  // Without an engine in the tree there is nothing to place, and the subviews keep their frames.
  LayoutEngine* engine = rootView()->engine_.get();
  if (!engine) return;
  if (engine->needsUpdate()) engine->update();
  auto subviews = subviews_;
  for (auto& subview : subviews) {
    // Skips views placed by their autoresizing mask and those this engine does not own; writing a
    // solved frame there would override the frame set by hand.
    if (subview->translatesAutoresizingMask_ || subview->engineOwner_ != engine) continue;
    if (auto frame = engine->solvedFrame(*subview)) subview->applySolvedFrame(*frame);
  }
}

void View::applySolvedFrame(const graphics::Rect& frame) {
  // The solved rectangle's middle becomes the centre, where the anchor point sits, as the phone's
  // layout engine does: a view turned about a corner is placed by that corner.
  const graphics::Point center{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  // With the anchor at (0, 0), a solved rectangle (0, 0, 100, 50) has its middle at (50, 25). The
  // frame passed on starts at (50, 25), so setUntransformedFrame arrives at that same point as the
  // centre.
  setUntransformedFrame(
      {{center.x - anchorPoint_.x * frame.size.width, center.y - anchorPoint_.y * frame.size.height}, frame.size});
}

// The view marks itself for its own layoutSubviews, and its ancestors just as a path, so that a
// pass from the root finds it without laying them out too.
void View::setNeedsLayout() {
  needsLayout_ = true;
  markDescendantNeedsLayout();
  scheduleLayoutPass();
}

void View::markDescendantNeedsLayout() {
  // Stops at the first ancestor already marked, because the ones above it were marked with it.
  // This makes repeated requests cheap, but code that clears the flag has to work from the top
  // down.
  for (View* v = superview_; v && !v->descendantNeedsLayout_; v = v->superview_) v->descendantNeedsLayout_ = true;
}

void View::scheduleLayoutPass() {
  View* root = rootView();
  // Requests made before the queued pass runs share that pass.
  if (root->layoutPassScheduled_) return;
  // A weak reference, so that a queued pass does not keep a discarded tree alive.
  std::weak_ptr<LayoutItem> weakRoot = root->weak_from_this();
  if (weakRoot.expired()) return;  // not held by a shared pointer: only explicit passes
  root->layoutPassScheduled_ = true;
  dispatch::main().async([weakRoot] {
    auto item = weakRoot.lock();
    if (!item) return;
    auto* view = static_cast<View*>(item.get());
    // Cleared before the layout, so that a request made during it can queue another pass. The root
    // is looked up again because this view may have been put into another tree since.
    view->layoutPassScheduled_ = false;
    view->rootView()->layoutIfNeeded();
  });
}

void View::layoutIfNeeded() {
  ViewPtr keep = sharedView();
  for (int round = 0; round < maxLayoutRounds; ++round) {
    // A round can leave new marks, when a layout changes a view already visited, so rounds repeat
    // until one finds nothing to do. At the limit the marks stay set and a warning is logged.
    if (!layoutStepFrom(this)) return;
  }
  detail::logWarning("layout did not settle after " + std::to_string(maxLayoutRounds) +
                     " rounds; views keep changing each other's layout");
}

bool View::layoutStepFrom(View* start) {
  // The whole tree: one engine solves it, so a constraint changed anywhere can move this view.
  rootView()->updateConstraintsIfNeeded();
  // The engine is fetched after the constraint updates, since they may have created it by
  // installing the first constraint.
  if (LayoutEngine* engine = rootView()->engine_.get(); engine && engine->needsUpdate()) engine->update();
  // An ancestor waiting for layout may still move this view, so the pass starts at the highest one
  // in an unbroken run of marked superviews. With a marked parent and an unmarked grandparent it
  // starts at the parent.
  View* top = start;
  while (top->superview_ && top->superview_->needsLayout_) top = top->superview_;
  if (!top->needsLayout_ && !top->descendantNeedsLayout_) return false;
  top->layoutSubtree();
  return true;
}

void View::layoutSubtree() {
  if (needsLayout_) {
    // The flag is cleared before layoutSubviews, so a request made inside it survives for the next
    // round. The view goes before its subviews because its layout sets their sizes.
    needsLayout_ = false;
    if (layoutHook_) layoutHook_(true);
    layoutSubviews();
    if (layoutHook_) layoutHook_(false);
  }
  if (descendantNeedsLayout_) {
    // Cleared before the loop for the same reason: a mark set by a subview's layout must not be
    // wiped afterwards.
    descendantNeedsLayout_ = false;
    auto subviews = subviews_;
    for (auto& subview : subviews) {
      if (subview->superview_ == this) subview->layoutSubtree();
    }
  }
}

// --- Constraint updates ---

void View::setNeedsUpdateConstraints() {
  needsUpdateConstraints_ = true;
  markDescendantNeedsUpdateConstraints();
  // The layout pass is what runs the constraint updates, so one is queued even if no view needs
  // layout.
  scheduleLayoutPass();
}

void View::markDescendantNeedsUpdateConstraints() {
  for (View* v = superview_; v && !v->descendantNeedsUpdateConstraints_; v = v->superview_) {
    v->descendantNeedsUpdateConstraints_ = true;
  }
}

void View::updateConstraintsIfNeeded() {
  ViewPtr keep = sharedView();
  // An update may ask for another (a subview changed by its superview's update): run again.
  for (int round = 0; round < maxLayoutRounds; ++round) {
    if (!needsUpdateConstraints_ && !descendantNeedsUpdateConstraints_) return;
    updateConstraintsInSubtree();
  }
  detail::logWarning("constraint updates did not settle after " + std::to_string(maxLayoutRounds) +
                     " rounds; views keep asking each other for updates");
}

void View::updateConstraintsInSubtree() {
  if (descendantNeedsUpdateConstraints_) {
    // Subviews update before their superview, the reverse of layout, so a superview sees their
    // finished constraints.
    descendantNeedsUpdateConstraints_ = false;
    const auto subviews = subviews_;
    for (const auto& subview : subviews) {
      if (subview->superview_ == this) subview->updateConstraintsInSubtree();
    }
  }
  if (!needsUpdateConstraints_) return;
  // The hook runs in place of the virtual method, so it too has to reach View::updateConstraints
  // for the flag to be cleared.
  if (updateConstraintsHook_) {
    const auto hook = updateConstraintsHook_;  // the hook may replace itself
    hook();
  } else {
    updateConstraints();
  }
  if (needsUpdateConstraints_) {
    // An override that never reached the base would otherwise be asked again on every pass.
    detail::logWarning("updateConstraints did not call the base implementation; its flag is cleared");
    needsUpdateConstraints_ = false;
  }
}

void View::updateConstraints() {
  needsUpdateConstraints_ = false;
}

void View::setLayoutMargins(const EdgeInsets& margins) {
  if (margins == layoutMargins_) return;
  layoutMargins_ = margins;
  // The solver is bothered just when the margins guide has been created and the tree has an
  // engine; a plain layout request follows in either case.
  if (marginsGuide_ && rootView()->engine_) constraintsChanged();
  setNeedsLayout();
}

EdgeInsets View::safeAreaInsets() const {
  // Insets set on the view itself win. Otherwise they are derived from the superview's, which may
  // derive theirs in turn up to the root.
  if (ownSafeAreaInsets_) return *ownSafeAreaInsets_;
  if (!superview_) return {};
  const EdgeInsets parentInsets = superview_->safeAreaInsets();
  // Without this exit a view larger than its superview would get insets for the part that sticks
  // out: one 450 wide in a superview of 400 would get 50 on the right.
  if (parentInsets == EdgeInsets{}) return {};
  // The superview's safe rectangle is brought into this view's space, and each inset is how far
  // this view reaches beyond it. With a top inset of 44 and this view at y = 20, the top comes to
  // 24; at y = 100 it is -56, clamped to 0.
  const graphics::Rect safe = convertRectFrom(parentInsets.inset(superview_->bounds_), superview_);
  // The limit is raised to 0 at least, since std::clamp needs its lower bound not to exceed the
  // upper one.
  const auto clampTo = [](double value, double limit) { return std::clamp(value, 0.0, std::max(limit, 0.0)); };
  const double width = bounds_.size.width;
  const double height = bounds_.size.height;
  return {clampTo(safe.origin.y - bounds_.origin.y, height), clampTo(safe.origin.x - bounds_.origin.x, width),
          clampTo(bounds_.origin.y + height - (safe.origin.y + safe.size.height), height),
          clampTo(bounds_.origin.x + width - (safe.origin.x + safe.size.width), width)};
}

void View::setSafeAreaInsets(const EdgeInsets& insets) {
  // An unset value differs from any given one, so setting zero insets for the first time still
  // counts as a change and stops the view from deriving them.
  if (ownSafeAreaInsets_ == insets) return;
  ownSafeAreaInsets_ = insets;
  if (rootView()->engine_) constraintsChanged();
  setNeedsLayout();
}

// --- Coordinates ---

graphics::Point View::toSuperview(graphics::Point p) const {
  // The point is taken relative to the anchor, since the transform acts about it, and the bounds
  // origin drops out as scroll offset. With bounds (0, 30, 100, 50), a middle anchor and centre
  // (200, 100), the point (10, 40) becomes (-40, -15) and then (160, 85).
  const graphics::Point local{p.x - bounds_.origin.x - anchorPoint_.x * bounds_.size.width,
                              p.y - bounds_.origin.y - anchorPoint_.y * bounds_.size.height};
  const graphics::Point turned = transform_.isIdentity() ? local : transform_.apply(local);
  return {turned.x + center_.x, turned.y + center_.y};
}

// Undoes toSuperview step by step in reverse order; a change to one needs the matching change in
// the other.
graphics::Point View::fromSuperview(graphics::Point p) const {
  graphics::Point local{p.x - center_.x, p.y - center_.y};
  if (!transform_.isIdentity()) local = transform_.inverted().apply(local);
  return {local.x + anchorPoint_.x * bounds_.size.width + bounds_.origin.x,
          local.y + anchorPoint_.y * bounds_.size.height + bounds_.origin.y};
}

// Goes up to the root's space and from there down into the target; null stops at the root's space.
// The root's own centre and transform are not applied, as the loop ends at the view without a
// superview.
graphics::Point View::convertPoint(graphics::Point point, const View* to) const {
  if (to == this) return point;
  for (const View* v = this; v->superview_; v = v->superview_) point = v->toSuperview(point);
  return to ? to->convertPointFrom(point, nullptr) : point;
}

graphics::Point View::convertPointFrom(graphics::Point point, const View* from) const {
  if (from == this) return point;
  if (from) point = from->convertPoint(point, nullptr);
  // Superviews are found from the bottom up, but the conversion has to begin at the root, so the
  // chain is collected first and walked backwards.
  std::vector<const View*> chain;
  for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->fromSuperview(point);
  return point;
}

graphics::Rect View::convertRect(const graphics::Rect& rect, const View* to) const {
  // All four corners are converted because a turn can make any of them the outermost. A 10 x 10
  // square turned by 45 degrees gets a box about 14.1 on a side.
  const graphics::Point corners[] = {
      convertPoint(rect.origin, to),
      convertPoint({rect.origin.x + rect.size.width, rect.origin.y}, to),
      convertPoint({rect.origin.x, rect.origin.y + rect.size.height}, to),
      convertPoint({rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}, to),
  };
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const auto& corner : corners) {
    minX = std::min(minX, corner.x);
    maxX = std::max(maxX, corner.x);
    minY = std::min(minY, corner.y);
    maxY = std::max(maxY, corner.y);
  }
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

graphics::Rect View::convertRectFrom(const graphics::Rect& rect, const View* from) const {
  // Returned as it is: the way through the root and back could otherwise enlarge a turned
  // rectangle.
  if (from == this) return rect;
  // Through the root's space: from's corners up, then down into this view.
  const graphics::Rect inRoot = from ? from->convertRect(rect, nullptr) : rect;
  const graphics::Point corners[] = {
      convertPointFrom(inRoot.origin, nullptr),
      convertPointFrom({inRoot.origin.x + inRoot.size.width, inRoot.origin.y}, nullptr),
      convertPointFrom({inRoot.origin.x, inRoot.origin.y + inRoot.size.height}, nullptr),
      convertPointFrom({inRoot.origin.x + inRoot.size.width, inRoot.origin.y + inRoot.size.height}, nullptr),
  };
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const auto& corner : corners) {
    minX = std::min(minX, corner.x);
    maxX = std::max(maxX, corner.x);
    minY = std::min(minY, corner.y);
    maxY = std::max(maxY, corner.y);
  }
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

// --- Hit testing ---

ViewPtr View::hitTest(graphics::Point point) {
  if (!userInteractionEnabled_ || hidden_ || alpha_ < minimumHitAlpha) return nullptr;
  // Tested before the subviews, so a part of a subview that sticks out of this view gets no touch
  // here, even when it is drawn.
  if (!pointInside(point)) return nullptr;
  // From the back of the list, as the last subview lies in front. The first hit wins, and the view
  // itself answers when no subview does.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    ViewPtr subview = *it;
    if (auto hit = subview->hitTest(subview->fromSuperview(point))) return hit;
  }
  return sharedView();
}

bool View::pointInside(graphics::Point point) const {
  // The right and bottom edges are outside, so two views that meet at x = 100 do not both claim a
  // point on that line.
  return point.x >= bounds_.origin.x && point.x < bounds_.origin.x + bounds_.size.width &&
         point.y >= bounds_.origin.y && point.y < bounds_.origin.y + bounds_.size.height;
}

// --- Touch areas ---

namespace {

// The same three conditions hitTest starts with, for this view alone; hidden ancestors are not
// considered.
bool reachesTouches(const View& view) {
  return view.isUserInteractionEnabled() && !view.isHidden() && view.alpha() >= minimumHitAlpha;
}

// Enabled tap and long-press recognizers count; a view with just other kinds does not attract
// nearby taps.
bool hasTapRecognizer(const View& view) {
  return std::any_of(view.gestureRecognizers().begin(), view.gestureRecognizers().end(), [](const auto& recognizer) {
    return recognizer->isEnabled() && (dynamic_cast<const TapGestureRecognizer*>(recognizer.get()) ||
                                       dynamic_cast<const LongPressGestureRecognizer*>(recognizer.get()));
  });
}

bool contains(const graphics::Rect& rect, graphics::Point point) {
  return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
         point.y < rect.origin.y + rect.size.height;
}

// Zero inside the rectangle, otherwise the straight distance to the nearest edge or corner: (13,
// 14) is 5 away from a 10 x 10 rectangle at the origin.
double distanceTo(const graphics::Rect& rect, graphics::Point point) {
  const double dx = std::max({rect.origin.x - point.x, 0.0, point.x - (rect.origin.x + rect.size.width)});
  const double dy = std::max({rect.origin.y - point.y, 0.0, point.y - (rect.origin.y + rect.size.height)});
  return std::hypot(dx, dy);
}

// Each axis grows by the margin on both sides or to the minimum size, whichever is larger, and
// stays centred on the bounds.
graphics::Rect grownToTouch(const graphics::Rect& bounds) {
  const double width = std::max(bounds.size.width + 2 * View::touchMargin, View::minimumTouchSize);
  const double height = std::max(bounds.size.height + 2 * View::touchMargin, View::minimumTouchSize);
  return {{bounds.origin.x + (bounds.size.width - width) / 2, bounds.origin.y + (bounds.size.height - height) / 2},
          {width, height}};
}

}  // namespace

bool View::takesTaps() const {
  return hasTapRecognizer(*this);
}

graphics::Rect View::touchArea() const {
  graphics::Rect area = grownToTouch(bounds_);
  if (touchOutsets_ != EdgeInsets{}) {
    // The outsets are measured from the bounds and merged with the grown area, so a small or
    // negative outset does not shrink it.
    const double left = std::min(area.origin.x, bounds_.origin.x - touchOutsets_.left);
    const double top = std::min(area.origin.y, bounds_.origin.y - touchOutsets_.top);
    const double right = std::max(area.origin.x + area.size.width,
                                  bounds_.origin.x + bounds_.size.width + touchOutsets_.right);
    const double bottom = std::max(area.origin.y + area.size.height,
                                   bounds_.origin.y + bounds_.size.height + touchOutsets_.bottom);
    area = {{left, top}, {right - left, bottom - top}};
  }
  // A view that is the one tap target in a low strip may take the whole strip as its area.
  // Controls are excluded, and so are strips that take taps themselves or are taller than the
  // minimum touch size.
  const View* strip = superview_;
  if (!strip || dynamic_cast<const Control*>(this) || !hasTapRecognizer(*this) || strip->takesTaps() ||
      strip->bounds_.size.height > minimumTouchSize) {
    return area;
  }
  // A second reachable sibling that takes taps ends the extension, since both would otherwise
  // claim the whole strip.
  const bool alone = std::none_of(strip->subviews_.begin(), strip->subviews_.end(), [this](const ViewPtr& other) {
    return other.get() != this && reachesTouches(*other) && other->takesTaps();
  });
  if (!alone) return area;
  // The strip's bounds in this view's space (a row is not turned against its parts).
  const graphics::Point a = fromSuperview(strip->bounds_.origin);
  const graphics::Point b = fromSuperview(
      {strip->bounds_.origin.x + strip->bounds_.size.width, strip->bounds_.origin.y + strip->bounds_.size.height});
  const double left = std::min({area.origin.x, a.x, b.x});
  const double top = std::min({area.origin.y, a.y, b.y});
  const double right = std::max({area.origin.x + area.size.width, a.x, b.x});
  const double bottom = std::max({area.origin.y + area.size.height, a.y, b.y});
  return {{left, top}, {right - left, bottom - top}};
}

bool View::isInTouchArea(graphics::Point point) const {
  return contains(touchArea(), point);
}

ViewPtr View::touchTarget(graphics::Point point) {
  // The exact hit decides first; the enlarged areas come into play when neither it nor its
  // ancestors up to this view take the tap.
  ViewPtr hit = hitTest(point);
  if (!hit) return nullptr;
  // A control under the point keeps it even while it is disabled: a neighbour never takes a
  // click aimed at another control.
  for (View* v = hit.get(); v; v = v->superview_) {
    if (v->takesTaps() || dynamic_cast<Control*>(v)) return hit;
    if (v == this) break;
  }
  // Nothing under the point takes taps: a neighbour close by whose touch area reaches it does.
  const View* inner = nullptr;
  // Searches the neighbours at each level from the hit view up to this one. A match at an inner
  // level wins over a closer one further out.
  for (View* holder = hit.get(); holder; holder = holder->superview_) {
    const graphics::Point local = holder->convertPointFrom(point, this);
    // The branch the search came from hides the siblings behind it if it is larger than the
    // minimum touch size both ways. A smaller one, such as a label, lets them through.
    const bool covers =
        inner && inner->bounds_.size.width > minimumTouchSize && inner->bounds_.size.height > minimumTouchSize;
    ViewPtr best;
    double bestDistance = 0;
    bool behind = false;
    // Front to back, so the siblings met after inner are the ones behind it.
    for (auto it = holder->subviews_.rbegin(); it != holder->subviews_.rend(); ++it) {
      const ViewPtr& candidate = *it;
      if (candidate.get() == inner) {
        behind = true;
        continue;
      }
      if ((behind && covers) || !reachesTouches(*candidate) || !candidate->takesTaps()) continue;
      const graphics::Point there = candidate->fromSuperview(local);
      if (!contains(candidate->touchArea(), there)) continue;
      const double distance = distanceTo(candidate->bounds_, there);
      // The strict comparison lets the sibling further in front win when two are equally close.
      if (!best || distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
    }
    if (best) return best;
    if (holder == this) break;
    inner = holder;
  }
  // No neighbour qualified, so the plain hit keeps the touch.
  return hit;
}

// --- Constraints ---

LayoutEngine* View::engine(bool create) {
  // The engine belongs to the root, because constraints may connect views anywhere in the tree.
  // Without create the result is null for a tree that has none.
  View* root = rootView();
  if (!root->engine_ && create) root->engine_ = std::make_unique<LayoutEngine>(*root);
  return root->engine_.get();
}

void View::constraintsChanged() {
  // Creates the engine if need be. Callers for whom a change matters just to existing constraints
  // test rootView()->engine_ first.
  engine(true)->setNeedsUpdate();
  scheduleLayoutPass();
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool value) {
  if (value == translatesAutoresizingMask_) return;
  translatesAutoresizingMask_ = value;
  if (rootView()->engine_) constraintsChanged();
}

void View::addConstraint(const LayoutConstraintPtr& constraint) {
  if (!constraint) return;
  if (constraint->installedOn_ == this) return;
  // A constraint is installed on one view at a time, so it leaves its old one first. Installing it
  // again gives it a later order number and clears broken_.
  if (constraint->installedOn_) constraint->installedOn_->removeConstraint(constraint);
  constraints_.push_back(constraint);
  constraint->installedOn_ = this;
  constraint->installOrder_ = nextInstallOrder();
  constraint->broken_ = false;
  constraintsChanged();
}

void View::addConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
  for (const auto& constraint : constraints) addConstraint(constraint);
}

void View::removeConstraint(const LayoutConstraintPtr& constraint) {
  auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (it == constraints_.end()) return;
  constraints_.erase(it);
  constraint->installedOn_ = nullptr;
  constraint->broken_ = false;
  constraintsChanged();
}

void View::removeConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
  for (const auto& constraint : constraints) removeConstraint(constraint);
}

graphics::Size View::systemLayoutSizeFitting(graphics::Size targetSize) {
  return systemLayoutSizeFitting(targetSize, priorityFittingSizeLevel, priorityFittingSizeLevel);
}

graphics::Size View::systemLayoutSizeFitting(graphics::Size targetSize, LayoutPriority horizontalFittingPriority,
                                             LayoutPriority verticalFittingPriority) {
  // Kept between calls: a reused cell measured again changes a few intrinsic sizes, which the
  // solver takes in place.
  if (!fittingEngine_) fittingEngine_ = std::make_unique<LayoutEngine>(*this, LayoutEngine::Mode::fitting);
  return fittingEngine_->fittingSize(targetSize, horizontalFittingPriority, verticalFittingPriority);
}

void View::invalidateIntrinsicContentSize() {
  if (engineOwner_) {
    engineOwner_->setNeedsUpdate();
    scheduleLayoutPass();
  }
}

LayoutPriority View::contentHuggingPriority(LayoutAxis axis) const {
  return hugging_[int(axis)];
}

void View::setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis) {
  hugging_[int(axis)] = priority;
  invalidateIntrinsicContentSize();
}

LayoutPriority View::contentCompressionResistancePriority(LayoutAxis axis) const {
  return compressionResistance_[int(axis)];
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis) {
  compressionResistance_[int(axis)] = priority;
  invalidateIntrinsicContentSize();
}

// Created on first use and kept, so constraints made at different times share the same guide. Its
// owner link is raw; the destructor clears it.
const LayoutGuidePtr& View::systemGuide(LayoutGuidePtr& slot, LayoutGuide::Kind kind) {
  if (!slot) {
    slot = std::make_shared<LayoutGuide>(kind);
    slot->owningView_ = this;
  }
  return slot;
}

const LayoutGuidePtr& View::safeAreaLayoutGuide() {
  return systemGuide(safeAreaGuide_, LayoutGuide::Kind::safeArea);
}

const LayoutGuidePtr& View::layoutMarginsGuide() {
  return systemGuide(marginsGuide_, LayoutGuide::Kind::layoutMargins);
}

const LayoutGuidePtr& View::topLayoutGuide() {
  return systemGuide(topGuide_, LayoutGuide::Kind::top);
}

const LayoutGuidePtr& View::bottomLayoutGuide() {
  return systemGuide(bottomGuide_, LayoutGuide::Kind::bottom);
}

void View::addLayoutGuide(const LayoutGuidePtr& guide) {
  // Just custom guides can be added: the built-in kinds live in their own slots and belong to the
  // view that created them.
  if (!guide || guide->kind() != LayoutGuide::Kind::custom || guide->owningView_ == this) return;
  if (guide->owningView_) guide->owningView_->removeLayoutGuide(guide);
  guide->owningView_ = this;
  layoutGuides_.push_back(guide);
}

void View::removeLayoutGuide(const LayoutGuidePtr& guide) {
  auto it = std::find(layoutGuides_.begin(), layoutGuides_.end(), guide);
  if (it == layoutGuides_.end()) return;
  layoutGuides_.erase(it);
  guide->owningView_ = nullptr;
  if (rootView()->engine_) constraintsChanged();
}

// --- Touches ---

void View::touchesBegan(const TouchSet& touches) {
  // Unhandled touches climb to the superview until an override takes them; at the root they are
  // dropped. The other three touch methods do the same.
  if (superview_) superview_->touchesBegan(touches);
}

void View::touchesMoved(const TouchSet& touches) {
  if (superview_) superview_->touchesMoved(touches);
}

void View::touchesEnded(const TouchSet& touches) {
  if (superview_) superview_->touchesEnded(touches);
}

void View::touchesCancelled(const TouchSet& touches) {
  if (superview_) superview_->touchesCancelled(touches);
}

void View::scrollWheel(graphics::Point location, graphics::Point delta) {
  // The location is in this view's coordinates, so it is converted on the way up; the delta is
  // passed on unchanged.
  if (superview_) superview_->scrollWheel(toSuperview(location), delta);
}

// --- First responder ---

namespace {

// One slot for all view trees. Being weak, it empties itself when the responder is destroyed,
// without a resign call.
std::weak_ptr<View>& currentFirstResponder() {
  static std::weak_ptr<View> responder;
  return responder;
}

}  // namespace

bool View::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  ViewPtr self = sharedView();
  // A view without a shared owner cannot be stored in the weak slot, so it is refused.
  if (!self || !canBecomeFirstResponder()) return false;
  // The holder, a view or a view controller, has to give up before the new one is stored. A
  // refusal leaves this view without the role.
  if (ViewPtr previous = firstResponder(); previous && !previous->resignFirstResponder()) return false;
  if (ViewControllerPtr controller = ViewController::firstResponder();
      controller && !controller->resignFirstResponder()) {
    return false;
  }
  // Stored before the callback, which can then already see the new state; resignFirstResponder
  // keeps the same order.
  currentFirstResponder() = self;
  firstResponderDidChange();
  return true;
}

bool View::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  currentFirstResponder().reset();
  firstResponderDidChange();
  return true;
}

bool View::performEscape() {
  if (!escapeAction_) return false;
  auto action = escapeAction_;  // the action may clear it or let this view go
  action();
  return true;
}

bool View::endEditing(bool force) {
  const ViewPtr responder = firstResponder();
  if (!responder) return true;
  bool inside = false;
  // The climb starts at the responder itself, so a view can also end its own editing. A responder
  // elsewhere is left alone, and the call reports success.
  for (ViewPtr view = responder; view && !inside; view = view->superview()) inside = view.get() == this;
  if (!inside) return true;
  // The base class's resign asks no delegate.
  return force ? responder->View::resignFirstResponder() : responder->resignFirstResponder();
}

bool View::isFirstResponder() const {
  return currentFirstResponder().lock().get() == this;
}

ViewPtr View::firstResponder() {
  return currentFirstResponder().lock();
}

void View::remoteControlReceived(const RemoteControlEvent& event) {
  // The view's controller comes next in the chain, and then it decides whether the event goes
  // further. A view without one passes to its superview, and the root to the application.
  if (viewController_) {
    // Held while it handles the event: handling may let the last owner go.
    const auto controller = viewController_->weak_from_this().lock();
    viewController_->remoteControlReceived(event);
  } else if (superview_) {
    superview_->remoteControlReceived(event);
  } else {
    Application::shared().remoteControlReachedEnd(event);
  }
}

// --- Gesture recognizers ---

void View::addGestureRecognizer(const GestureRecognizerPtr& recognizer) {
  if (!recognizer || recognizer->view_ == this) return;
  // A recognizer serves one view at a time, so it leaves the old one first, which also ends a
  // gesture in progress there.
  if (recognizer->view_) recognizer->view_->removeGestureRecognizer(recognizer.get());
  recognizer->view_ = this;
  gestureRecognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const GestureRecognizerPtr& r) { return r.get() == recognizer; });
  if (it == gestureRecognizers_.end()) return;
  GestureRecognizerPtr removed = *it;
  gestureRecognizers_.erase(it);
  // The link is cleared before the state changes, so code run by setState finds the recognizer
  // already detached. A gesture under way ends as cancelled, and an undecided one that a
  // dispatcher tracks as failed; others keep their state.
  removed->view_ = nullptr;
  if (removed->state_ == GestureState::began || removed->state_ == GestureState::changed) {
    removed->setState(GestureState::cancelled);
  } else if (removed->state_ == GestureState::possible && removed->dispatcher_) {
    removed->setState(GestureState::failed);
  }
}

// --- Animations ---

void View::animate(double duration, const std::function<void()>& changes,
                   std::function<void(bool finished)> completion) {
  animate(duration, AnimationOptions{}, changes, std::move(completion));
}

void View::animate(double duration, AnimationOptions options, const std::function<void()>& changes,
                   std::function<void(bool finished)> completion) {
  auto block = std::make_shared<ViewAnimation>(duration, options, std::move(completion));
  // While the block is pushed, setters called by changes find it through willAnimate and register
  // with it. The commit follows after the pop, when all properties have been collected.
  ViewAnimation::push(block);
  if (changes) changes();
  ViewAnimation::pop();
  block->commit();
}

// Packs a property into six slots, with unused ones at 0, so one loop can interpolate them all.
// presentationValue relies on the rotation being in slot 2 and the colour's alpha in slot 3.
AnimatedValue View::modelValue(AnimatedProperty property) const {
  switch (property) {
    case AnimatedProperty::center:
      return {center_.x, center_.y, 0, 0, 0, 0};
    case AnimatedProperty::bounds:
      return {bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height, 0, 0};
    case AnimatedProperty::transform:
      return decompose(transform_);
    case AnimatedProperty::alpha:
      return {alpha_, 0, 0, 0, 0, 0};
    case AnimatedProperty::backgroundColor:
      // Clear is no colour at all; it fades as transparent black.
      if (!backgroundColor_) return {0, 0, 0, 0, 0, 0};
      return {backgroundColor_->red, backgroundColor_->green, backgroundColor_->blue, backgroundColor_->alpha, 0, 0};
  }
  return {};
}

AnimatedValue View::presentationValue(AnimatedProperty property, double now) const {
  AnimatedValue to = modelValue(property);
  // The end point is read from the model, so an animation stores just its start. With alpha going
  // from 1 to 0 and progress 0.25, the result is 1 + (0 - 1) * 0.25 = 0.75.
  if (!animations_) return to;
  for (const auto& running : animations_->list) {
    if (running.property != property) continue;
    const double e = running.animation->progress(now);
    AnimatedValue from = running.from;
    if (property == AnimatedProperty::transform) {
      // Turn the short way round.
      double turn = to[2] - from[2];
      if (turn > std::numbers::pi) from[2] += 2 * std::numbers::pi;
      if (turn < -std::numbers::pi) from[2] -= 2 * std::numbers::pi;
    }
    if (property == AnimatedProperty::backgroundColor) {
      // To or from clear, the other colour fades rather than passing through black.
      if (from[3] <= 0) std::copy_n(to.begin(), 3, from.begin());
      if (to[3] <= 0) std::copy_n(from.begin(), 3, to.begin());
    }
    AnimatedValue value{};
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = from[i] + (to[i] - from[i]) * e;
    return value;
  }
  return to;
}

View::Presentation View::presentation() const {
  // One time for all properties, so that a moving and growing view is shown at a single moment.
  const double now = dispatch::main().now();
  const AnimatedValue center = presentationValue(AnimatedProperty::center, now);
  const AnimatedValue bounds = presentationValue(AnimatedProperty::bounds, now);
  const AnimatedValue alpha = presentationValue(AnimatedProperty::alpha, now);
  Presentation p;
  p.center = {center[0], center[1]};
  // Progress beyond its end could push a shrinking size below zero, so the size is held at 0 or
  // more.
  p.bounds = {{bounds[0], bounds[1]}, {std::max(bounds[2], 0.0), std::max(bounds[3], 0.0)}};
  // A view that has not been animated uses its exact transform and skips the split into scale and
  // rotation.
  p.transform = animations_ ? compose(presentationValue(AnimatedProperty::transform, now)) : transform_;
  p.alpha = std::clamp(alpha[0], 0.0, 1.0);
  p.frame = frameOf(p.center, p.bounds.size, p.transform, anchorPoint_);
  p.backgroundColor = backgroundColor_;
  if (animations_) {
    const auto& list = animations_->list;
    // The interpolated form has no way to say "no colour", so it is used just while the colour is
    // animated; otherwise the optional is passed on as it is.
    if (std::any_of(list.begin(), list.end(),
                    [](const auto& a) { return a.property == AnimatedProperty::backgroundColor; })) {
      const AnimatedValue c = presentationValue(AnimatedProperty::backgroundColor, now);
      const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
      p.backgroundColor = graphics::Color{unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3])};
    }
  }
  return p;
}

bool View::hasAnimations() const {
  return animations_ && !animations_->list.empty();
}

void View::willAnimate(AnimatedProperty property) {
  const double now = dispatch::main().now();
  std::shared_ptr<ViewAnimation> block = ViewAnimation::current();
  // Sampled before the old animation is removed, so a new one starts from what is on screen. Alpha
  // half-way from 0 to 1 and set back to 0 starts at 0.5, without a jump.
  AnimatedValue from = presentationValue(property, now);
  if (animations_) {
    auto& list = animations_->list;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.property == property; });
    if (it != list.end()) {
      // Set again in the block that animates it: it still starts from where it was.
      if (block && it->animation == block) return;
      auto interrupted = it->animation;
      // Taken off the list before the interruption, which may run code that looks at the list. The
      // local copy keeps the animation alive, and the removal leaves at most one per property.
      list.erase(it);
      interrupted->interrupt();
    }
  }
  // Outside an animation, or with no duration, the new value shows at once; an older animation of
  // the property has been stopped by then.
  if (!block || block->duration() <= 0) return;
  ViewPtr self = sharedView();
  if (!self) return;
  if (!animations_) animations_ = std::make_unique<ViewAnimations>();
  animations_->list.push_back({property, from, block});
  block->addProperty(self, property);
}

void View::endAnimation(AnimatedProperty property, const ViewAnimation* animation) {
  if (!animations_) return;
  // Matches the animation as well as the property, so a block that ends late does not remove a
  // newer one that has taken over.
  std::erase_if(animations_->list,
                [&](const auto& a) { return a.property == property && a.animation.get() == animation; });
  setNeedsDisplay();
}

void View::interruptAnimationsInSubtree() {
  if (animations_) {
    // Moved out first, so that the loop does not depend on a list that the interruptions may
    // change.
    auto list = std::move(animations_->list);
    animations_->list.clear();
    for (auto& running : list) running.animation->interrupt();
  }
  const auto subviews = subviews_;
  for (const auto& subview : subviews) subview->interruptAnimationsInSubtree();
}

}  // namespace ui
