/*
 * Turns drags, wheel turns, pinches and calls from code into one content offset, kept as the
 * bounds origin, and one zoom scale. The drag and pinch handlers call applyOffset or applyZoom
 * directly, while a released drag, a spring back or an animated setter fills the single animation
 * slot, which one-shot timer ticks then step to its end. Flags for tracking, dragging,
 * decelerating and zooming record what holds the content. stopAnimation clears the flag of the
 * motion it ends, so it runs before the flag of a new one is set. Delegate and observer calls come
 * synchronously in the middle of these steps, and much of the order here exists so that they may
 * stop, replace or remove things.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace ui {

namespace {

// How stiff the rubber band is: the share of the finger's movement past an edge that the content
// follows at first.
constexpr double rubberBandStiffness = 0.55;
// Animations step at the display's rate.
constexpr double tickInterval = 1.0 / 60;
// Closer than this to its target, moving content stops there.
constexpr double restDistance = 0.5;
// A released page drag moves on to the next page above this speed (points per second).
constexpr double pageFlickVelocity = 300;

// Maps the offset the finger asks for to the one shown. Inside [low, high] nothing changes; past
// an edge the excess is damped and approaches `dimension` without reaching it. With a dimension of
// 500, a finger 100 past the edge gives (1 - 1 / 1.11) * 500, so the content shows about 49.5 past
// it. Without a dimension there is nothing to scale the band by, so the edge is hard.
double rubberBandAxis(double raw, double low, double high, double dimension) {
  if (dimension <= 0) return std::clamp(raw, low, high);
  auto band = [dimension](double excess) {
    return (1 - 1 / (excess * rubberBandStiffness / dimension + 1)) * dimension;
  };
  if (raw < low) return low - band(low - raw);
  if (raw > high) return high + band(raw - high);
  return raw;
}

// The finger position that shows `shown` under the rubber band (its inverse).
double unbandAxis(double shown, double low, double high, double dimension) {
  if (dimension <= 0) return shown;
  auto unband = [dimension](double excess) {
    // The band never shows a full `dimension` of excess, but an offset set from code can. The cap
    // keeps the divisor below at 0.01 or more instead of zero or negative.
    excess = std::min(excess, dimension * 0.99);
    return dimension / rubberBandStiffness * (1 / (1 - excess / dimension) - 1);
  };
  if (shown < low) return low - unband(low - shown);
  if (shown > high) return high + unband(shown - high);
  return shown;
}

// Eases in and out: the slope is zero at both ends, so motion starts and stops gently. A quarter
// of the time gives 0.0625 * 2.5, about 0.16 of the way. Progress outside 0 to 1 is held at the
// ends.
double smoothStep(double progress) {
  progress = std::clamp(progress, 0.0, 1.0);
  return progress * progress * (3 - 2 * progress);
}

// The time constant that carries content from `distance` away at `velocity` to rest smoothly:
// a flick keeps its speed at first, anything else settles like a spring.
double settleTime(double distance, double velocity, double decelerationTime) {
  // Content that decays exponentially over `distance` with time constant T starts at speed
  // distance / T, so T = distance / velocity continues the finger's speed without a jerk. A fling
  // at 1000 points per second with the edge 100 away gets 0.1 s. A velocity that is near zero or
  // points away from the target cannot be continued this way and takes the spring time.
  if (std::abs(distance) < restDistance) return ScrollView::springBackTime;
  if (std::abs(velocity) > 1 && (distance > 0) == (velocity > 0)) {
    return std::clamp(distance / velocity, 0.05, decelerationTime);
  }
  return ScrollView::springBackTime;
}

}  // namespace

// The scroll view's pan: it also reports when the first finger lands and the last one lifts,
// so that a touch can stop moving content and `isTracking` holds before the pan begins.
class ScrollView::Pan : public PanGestureRecognizer {
 public:
  explicit Pan(ScrollView* owner) : owner_(owner) {}
  ScrollView* owner_;  // the scroll view clears it when it dies

 protected:
  void touchesBegan(const TouchSet& touches) override {
    // When the new touches are all that the recognizer holds, no finger was down before. A second
    // finger therefore does not count as a landing and leaves touchStoppedScrolling_ as the first
    // one set it.
    if (owner_ && touches.size() == this->touches().size()) owner_->touchLanded();
    PanGestureRecognizer::touchesBegan(touches);
  }
  void touchesEnded(const TouchSet& touches) override {
    // Taken before the base class handles the lift, which may change the set of touches.
    // touchLifted comes after it, so that a drag ended in that call has already chosen its resting
    // place and is not sprung back a second time.
    const bool last = touches.size() >= this->touches().size();
    PanGestureRecognizer::touchesEnded(touches);
    if (last && owner_) owner_->touchLifted();
  }
  void touchesCancelled(const TouchSet& touches) override {
    PanGestureRecognizer::touchesCancelled(touches);
    if (owner_) owner_->touchLifted();
  }
  void reset() override {
    PanGestureRecognizer::reset();
    // May follow an end or a cancel that already reported the lift; touchLifted ignores the repeat
    // because tracking_ is then false.
    if (owner_) owner_->touchLifted();
  }
  bool shouldBegin() override { return !owner_ || owner_->shouldBeginDrag(); }
};

ScrollView::ScrollView() {
  setUp();
}

ScrollView::ScrollView(const graphics::Rect& frame) : View(frame) {
  setUp();
}

ScrollView::~ScrollView() {
  // The recognizer is shared and can outlive this view, so its back pointer is cleared; its
  // overrides and the drag test check for null.
  static_cast<Pan&>(*pan_).owner_ = nullptr;
  if (tick_) tick_->cancel();
}

void ScrollView::setUp() {
  setClipsToBounds(true);
  auto drag = std::make_shared<Pan>(this);
  // Captures the raw pointer because the recognizer stores this function: a shared pointer in it
  // would make the recognizer own itself and never be freed. Going through owner_ also keeps the
  // test valid after the scroll view dies.
  drag->setDragTest([raw = drag.get()](graphics::Point translation) {
    return raw->owner_ && raw->owner_->canMoveContent(translation);
  });
  pan_ = drag;
  pan_->addTarget(this, [this](GestureRecognizer&) { handlePan(); });
  addGestureRecognizer(pan_);
  // Created and wired here but not attached: updatePinch adds it to the view once the zoom limits
  // leave room to zoom.
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pinch_->addTarget(this, [this](GestureRecognizer&) { handlePinch(); });
  // Two fingers both zoom and move the content.
  const GestureRecognizer* pan = pan_.get();
  const GestureRecognizer* pinch = pinch_.get();
  // Compares addresses only, so neither recognizer keeps the other alive through this function.
  auto together = [pan, pinch](const GestureRecognizer& other) { return &other == pan || &other == pinch; };
  pan_->setSimultaneousRecognition(together);
  pinch_->setSimultaneousRecognition(together);
}

// --- Geometry ---

void ScrollView::setContentSize(graphics::Size size) {
  // Only the size is stored: content that shrinks leaves the offset where it is, even past the new
  // end, until something calls keepOffsetInsideContent or moves the content.
  if (size == contentSize_) return;
  contentSize_ = size;
  // An observer may add or remove observers while it runs, so the loop walks a copy. Each token is
  // looked up in the live list before its call, so one removed by an earlier observer is skipped,
  // and one added meanwhile waits for the next change.
  const auto observers = observers_;
  for (const auto& observer : observers) {
    if (!observer.size) continue;
    const bool present =
        std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.token == observer.token; });
    if (present) observer.size(size);
  }
}

// The offset is taken as given, not clamped, so code can place content outside its resting range.
// An animated call to the current offset starts no animation, and so brings no
// scrollViewDidEndScrollingAnimation.
void ScrollView::setContentOffset(graphics::Point offset, bool animated) {
  stopAnimation();
  if (!animated || offset == contentOffset()) {
    applyOffset(offset);
    return;
  }
  Animation animation;
  animation.kind = AnimationKind::scroll;
  animation.from = contentOffset();
  animation.to = offset;
  startAnimation(animation);
}

void ScrollView::setContentInset(const EdgeInsets& inset) {
  contentInset_ = inset;
}

graphics::Point ScrollView::minimumContentOffset() const {
  return {-contentInset_.left, -contentInset_.top};
}

// Never below the minimum, which clampOffset needs because std::clamp requires ordered limits.
// Content 1000 tall in bounds of 600 with a bottom inset of 20 gives 420; content 300 tall would
// give -280, so the minimum wins and the content rests at its start.
graphics::Point ScrollView::maximumContentOffset() const {
  const graphics::Point low = minimumContentOffset();
  return {std::max(low.x, contentSize_.width + contentInset_.right - bounds().size.width),
          std::max(low.y, contentSize_.height + contentInset_.bottom - bounds().size.height)};
}

graphics::Point ScrollView::clampOffset(graphics::Point offset) const {
  const graphics::Point low = minimumContentOffset();
  const graphics::Point high = maximumContentOffset();
  return {std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
}

// Limits the far end only. It does nothing while a finger, a deceleration, a zoom or an animation
// is in charge, since each of those settles the offset itself.
void ScrollView::keepOffsetInsideContent() {
  if (tracking_ || decelerating_ || zooming_ || animation_.kind != AnimationKind::none) return;
  const graphics::Point offset = contentOffset();
  const graphics::Point high = maximumContentOffset();
  const graphics::Point kept{std::min(offset.x, high.x), std::min(offset.y, high.y)};
  if (kept != offset) applyOffset(kept);
}

bool ScrollView::canScrollHorizontally() const {
  return alwaysBounceHorizontal_ || contentSize_.width + contentInset_.left + contentInset_.right > bounds().size.width;
}

bool ScrollView::canScrollVertically() const {
  return alwaysBounceVertical_ || contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().size.height;
}

graphics::Point ScrollView::rubberBand(graphics::Point raw) const {
  const graphics::Point low = minimumContentOffset();
  const graphics::Point high = maximumContentOffset();
  if (!bounces_) return clampOffset(raw);
  return {rubberBandAxis(raw.x, low.x, high.x, bounds().size.width),
          rubberBandAxis(raw.y, low.y, high.y, bounds().size.height)};
}

// The offset changes made in this class go through here. The order matters: bounds first, then the
// subclass hook, so that a subclass has laid out for the new offset before the delegate and the
// observers look at it. An unchanged offset notifies nobody.
void ScrollView::applyOffset(graphics::Point offset) {
  if (offset == contentOffset()) return;
  setBounds({offset, bounds().size});
  contentOffsetDidChange();
  if (auto delegate = delegate_.lock()) delegate->scrollViewDidScroll(*this);
  const auto observers = observers_;
  for (const auto& observer : observers) {
    if (!observer.offset) continue;
    const bool present =
        std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.token == observer.token; });
    if (present) observer.offset(offset);
  }
}

// Disabling stops new drags, but an animation already running goes on. canMoveContent and
// scrollWheel test the flag themselves.
void ScrollView::setScrollEnabled(bool enabled) {
  scrollEnabled_ = enabled;
  pan_->setEnabled(enabled);
}

// --- Observers ---

ScrollView::ObserverToken ScrollView::addOffsetObserver(std::function<void(graphics::Point)> observer) {
  // Both kinds of observer draw on one token sequence and share one list, so removeObserver needs
  // no kind. An unknown token removes nothing.
  observers_.push_back({nextToken_, std::move(observer), {}});
  return nextToken_++;
}

ScrollView::ObserverToken ScrollView::addContentSizeObserver(std::function<void(graphics::Size)> observer) {
  observers_.push_back({nextToken_, {}, std::move(observer)});
  return nextToken_++;
}

void ScrollView::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

// --- Dragging ---

bool ScrollView::canMoveContent(graphics::Point translation) const {
  if (!scrollEnabled_) return false;
  // Converting both ends and subtracting leaves only the movement, expressed in this view's
  // coordinates, so the view's position and current offset drop out.
  const graphics::Point from = convertPointFrom({0, 0}, nullptr);
  const graphics::Point to = convertPointFrom(translation, nullptr);
  const graphics::Point finger{to.x - from.x, to.y - from.y};
  // Only the larger component decides, with ties going to the horizontal axis. The half-point
  // margin below counts content that stands almost at an edge as being at it: at offset 0.3 with a
  // minimum of 0, a finger moving right cannot move it.
  const bool alongX = std::abs(finger.x) >= std::abs(finger.y);
  const double along = alongX ? finger.x : finger.y;
  if (along == 0) return false;
  const double offset = alongX ? contentOffset().x : contentOffset().y;
  const double low = alongX ? minimumContentOffset().x : minimumContentOffset().y;
  const double high = alongX ? maximumContentOffset().x : maximumContentOffset().y;
  // A finger moving towards the start side shows more of the end.
  return along < 0 ? offset < high - restDistance : offset > low + restDistance;
}

bool ScrollView::shouldBeginDrag() {
  // Two fingers zoom and move the content, as always.
  if (pan_->numberOfTouches() != 1) return true;
  const graphics::Point translation = pan_->translationIn(nullptr);
  if (canMoveContent(translation)) return true;
  // This view cannot use the drag, so the search goes outwards for a pan that has touches, has not
  // begun or failed yet and says it can. Refusing to begin leaves the drag to that one. If none is
  // found, this view takes the drag after all and the content can still bounce.
  for (View* around = superview().get(); around; around = around->superview().get()) {
    for (const auto& recognizer : around->gestureRecognizers()) {
      const auto* drag = dynamic_cast<const PanGestureRecognizer*>(recognizer.get());
      if (drag && drag->isEnabled() && drag->numberOfTouches() > 0 && drag->state() == GestureState::possible &&
          drag->usesDrag(translation)) {
        return false;
      }
    }
  }
  return true;
}

void ScrollView::touchLanded() {
  tracking_ = true;
  // Read before stopAnimation, which resets the kind. A zoom animation neither counts as stopped
  // scrolling nor is stopped by the touch.
  touchStoppedScrolling_ = animation_.kind == AnimationKind::decelerate || animation_.kind == AnimationKind::scroll;
  // A finger on moving content holds it where it is.
  if (animation_.kind == AnimationKind::decelerate || animation_.kind == AnimationKind::scroll) stopAnimation();
}

void ScrollView::touchLifted() {
  if (!tracking_) return;
  tracking_ = false;
  // Content held outside its range by a finger that did not drag goes back.
  if (!dragging_ && animation_.kind == AnimationKind::none && !zooming_ &&
      clampOffset(contentOffset()) != contentOffset()) {
    Animation animation;
    animation.kind = AnimationKind::decelerate;
    animation.from = contentOffset();
    animation.to = clampOffset(contentOffset());
    // Each 0.1 s leaves about 37% of the remaining distance. The animation is of the decelerate
    // kind, so its end reaches the delegate as scrollViewDidEndDecelerating.
    animation.timeConstant = {springBackTime, springBackTime};
    decelerating_ = true;
    startAnimation(animation);
  }
}

void ScrollView::handlePan() {
  switch (pan_->state()) {
    case GestureState::began: {
      if (animation_.kind != AnimationKind::zoom) stopAnimation();
      dragging_ = true;
      // Zeroes the distance the finger needed before the pan was recognized, so the content does
      // not jump by it when the drag begins.
      rebaseDrag();
      if (auto delegate = delegate_.lock()) delegate->scrollViewWillBeginDragging(*this);
      [[fallthrough]];
    }
    case GestureState::changed: {
      if (!dragging_) return;
      if (zooming_) {
        // The pinch places the content while it runs; the drag carries on from there.
        rebaseDrag();
        return;
      }
      const graphics::Point translation = pan_->translationIn(this);
      const graphics::Point current = contentOffset();
      // Computed from the start of the drag rather than step by step, so the damping is not
      // applied on top of itself and the content returns exactly when the finger does. The sign
      // flips because a finger moving down 30 points lowers the offset by 30.
      graphics::Point raw{dragStartOffset_.x - translation.x, dragStartOffset_.y - translation.y};
      graphics::Point shown = rubberBand(raw);
      // An axis whose content fits keeps its present offset, even one outside the range that code
      // set.
      if (!canScrollHorizontally()) shown.x = current.x;
      if (!canScrollVertically()) shown.y = current.y;
      applyOffset(shown);
      break;
    }
    case GestureState::ended:
    case GestureState::cancelled:
      // A pan that ends while another motion holds the content still comes here, but one whose
      // drag was already finished does not finish twice.
      if (dragging_) finishDrag();
      break;
    default:
      break;
  }
}

// Stores the undamped position behind the shown offset, so that catching content in mid-bounce
// does not move it. In bounds 500 tall, content shown about 49.5 above its start is stored as
// -100, which rubberBand turns back into the same place.
void ScrollView::rebaseDrag() {
  const graphics::Point shown = contentOffset();
  const graphics::Point low = minimumContentOffset();
  const graphics::Point high = maximumContentOffset();
  dragStartOffset_ = bounces_ ? graphics::Point{unbandAxis(shown.x, low.x, high.x, bounds().size.width),
                                                unbandAxis(shown.y, low.y, high.y, bounds().size.height)}
                              : shown;
  pan_->setTranslation({}, this);
}

// Picks the nearest page, or the next one in the direction of a flick, at most one page from where
// the drag started. With pages of 375 and a drag from 375 to 500, a release at rest returns to
// 375, while one at 400 points per second goes on to 750. The result may lie outside the content;
// finishDrag clamps it.
graphics::Point ScrollView::pageTarget(graphics::Point velocity) const {
  const graphics::Size page = bounds().size;
  auto axis = [](double start, double now, double v, double pageLength) {
    if (pageLength <= 0) return now;
    const double startPage = std::round(start / pageLength);
    double target = std::round(now / pageLength);
    if (v > pageFlickVelocity) target = std::max(target, startPage + 1);
    if (v < -pageFlickVelocity) target = std::min(target, startPage - 1);
    target = std::clamp(target, startPage - 1, startPage + 1);
    return target * pageLength;
  };
  const graphics::Point now = contentOffset();
  const graphics::Point start = clampOffset(dragStartOffset_);
  return {axis(start.x, now.x, velocity.x, page.width), axis(start.y, now.y, velocity.y, page.height)};
}

double ScrollView::decelerationTime() const {
  // A rate of 1 would make the logarithm zero and the time infinite. At 0.998 per millisecond the
  // result is about 0.5 s, and since a fling travels velocity times this constant, 1000 points per
  // second carries the content about 500 points.
  const double rate = std::clamp(decelerationRate_, 0.5, 0.9999);
  return -1.0 / (1000.0 * std::log(rate));
}

void ScrollView::finishDrag() {
  // Stays zero for a cancelled pan, which then only settles or snaps to a page. For an ended one
  // the sign flips, as the offset moves against the finger.
  graphics::Point velocity;
  if (pan_->state() == GestureState::ended) {
    const graphics::Point finger = pan_->velocityIn(this);
    velocity = {-finger.x, -finger.y};
  }
  if (!canScrollHorizontally()) velocity.x = 0;
  if (!canScrollVertically()) velocity.y = 0;
  const graphics::Point offset = contentOffset();
  graphics::Point target;
  if (pagingEnabled_) {
    target = pageTarget(velocity);
  } else {
    const double time = decelerationTime();
    target = {offset.x + velocity.x * time, offset.y + velocity.y * time};
  }
  // Clamped before the delegate sees it, so that it is told where the content can really stop, and
  // again afterwards because the delegate may have changed it.
  target = clampOffset(target);
  auto delegate = delegate_.lock();
  if (delegate) delegate->scrollViewWillEndDragging(*this, velocity, target);
  target = clampOffset(target);
  dragging_ = false;
  const bool willDecelerate =
      std::abs(target.x - offset.x) >= restDistance || std::abs(target.y - offset.y) >= restDistance;
  if (delegate) delegate->scrollViewDidEndDragging(*this, willDecelerate);
  // Less than half a point left on both axes is not worth an animation: the content is placed
  // there at once and no deceleration calls follow.
  if (!willDecelerate) {
    applyOffset(target);
    return;
  }
  decelerating_ = true;
  if (delegate) delegate->scrollViewWillBeginDecelerating(*this);
  if (!decelerating_) return;  // the delegate moved the content itself
  Animation animation;
  animation.kind = AnimationKind::decelerate;
  animation.from = offset;
  animation.to = target;
  const double time = decelerationTime();
  animation.timeConstant = {settleTime(target.x - offset.x, velocity.x, time),
                            settleTime(target.y - offset.y, velocity.y, time)};
  startAnimation(animation);
}

void ScrollView::scrollWheel(graphics::Point location, graphics::Point delta) {
  if (!scrollEnabled_) {
    View::scrollWheel(location, delta);
    return;
  }
  if (animation_.kind == AnimationKind::decelerate || animation_.kind == AnimationKind::scroll) stopAnimation();
  const graphics::Point offset = contentOffset();
  const graphics::Point low = minimumContentOffset();
  const graphics::Point high = maximumContentOffset();
  // Per axis: the content takes what it can move; the rest goes on to the views around it.
  auto takes = [](double change, double at, double lowest, double highest) {
    // Decides for the whole change, not for the part that fits. At offset 390 of 420, a change of
    // 50 stops at 420 and the other 20 are dropped; only a change that arrives at the edge goes to
    // the views around. The wheel never over-scrolls.
    return change > 0 ? at < highest - restDistance : change < 0 && at > lowest + restDistance;
  };
  graphics::Point target = offset;
  graphics::Point rest;
  if (takes(delta.x, offset.x, low.x, high.x)) {
    target.x = std::clamp(offset.x + delta.x, low.x, high.x);
  } else {
    rest.x = delta.x;
  }
  if (takes(delta.y, offset.y, low.y, high.y)) {
    target.y = std::clamp(offset.y + delta.y, low.y, high.y);
  } else {
    rest.y = delta.y;
  }
  applyOffset(target);
  if (rest.x != 0 || rest.y != 0) View::scrollWheel(location, rest);
}

// --- Animations ---

void ScrollView::startAnimation(Animation animation) {
  animation.start = dispatch::main().now();
  animation_ = animation;
  scheduleTick();
}

// Leaves the content where it stands and tells the delegate nothing, so an interrupted animation
// has no end call. zooming_ is cleared only for a zoom animation; a pinch sets the same flag with
// no animation running and keeps it.
void ScrollView::stopAnimation() {
  if (tick_) tick_->cancel();
  tick_.reset();
  if (animation_.kind == AnimationKind::decelerate) decelerating_ = false;
  if (animation_.kind == AnimationKind::zoom) zooming_ = false;
  animation_.kind = AnimationKind::none;
}

void ScrollView::scheduleTick() {
  // The pending timer holds the view weakly, so it does not keep a discarded view alive. This
  // needs a view owned by a shared pointer: otherwise the weak pointer is empty and animations do
  // not advance.
  std::weak_ptr<LayoutItem> weak = weak_from_this();
  tick_ = dispatch::main().after(tickInterval, [weak] {
    if (auto self = weak.lock()) static_cast<ScrollView*>(self.get())->tick();
  });
}

void ScrollView::tick() {
  // Emptied first, so that at the end of this method a set tick_ means a callback has already
  // scheduled the next step and a second timer must not be added.
  tick_.reset();
  // Positions follow from elapsed time, not from a count of ticks, so late ticks make the motion
  // coarser but not slower.
  const double elapsed = dispatch::main().now() - animation_.start;
  switch (animation_.kind) {
    case AnimationKind::none:
      return;
    case AnimationKind::decelerate: {
      // The range may have changed under the moving content (an inset grew): head for the new
      // resting place from here.
      if (const graphics::Point clamped = clampOffset(animation_.to); clamped != animation_.to) {
        animation_.from = contentOffset();
        animation_.to = clamped;
        animation_.start = dispatch::main().now();
        animation_.timeConstant = {springBackTime, springBackTime};
        break;
      }
      auto axis = [elapsed](double from, double to, double timeConstant) {
        // Starts at `from` and closes in on `to`: from 0 to 500 with a constant of 0.5 s, the
        // offset after 0.5 s is about 316. It never quite arrives, which is why the animation ends
        // once both axes are within restDistance.
        return to + (from - to) * std::exp(-elapsed / timeConstant);
      };
      const graphics::Point next{axis(animation_.from.x, animation_.to.x, animation_.timeConstant.x),
                                 axis(animation_.from.y, animation_.to.y, animation_.timeConstant.y)};
      if (std::abs(next.x - animation_.to.x) < restDistance && std::abs(next.y - animation_.to.y) < restDistance) {
        finishAnimation();
        return;
      }
      applyOffset(next);
      break;
    }
    case AnimationKind::scroll: {
      if (elapsed >= animationDuration) {
        finishAnimation();
        return;
      }
      const double p = smoothStep(elapsed / animationDuration);
      applyOffset({animation_.from.x + (animation_.to.x - animation_.from.x) * p,
                   animation_.from.y + (animation_.to.y - animation_.from.y) * p});
      break;
    }
    case AnimationKind::zoom: {
      if (elapsed >= animationDuration) {
        finishAnimation();
        return;
      }
      const double p = smoothStep(elapsed / animationDuration);
      // Scale and offset use the same progress, and the explicit offset makes applyZoom ignore the
      // anchor.
      applyZoom(animation_.fromScale + (animation_.toScale - animation_.fromScale) * p, {},
                graphics::Point{animation_.from.x + (animation_.to.x - animation_.from.x) * p,
                                animation_.from.y + (animation_.to.y - animation_.from.y) * p});
      break;
    }
  }
  // A callback may have stopped or replaced the animation.
  if (animation_.kind != AnimationKind::none && !tick_) scheduleTick();
}

void ScrollView::finishAnimation() {
  // Works on a copy with the slot already emptied, so an animation that a callback starts below is
  // neither overwritten nor mistaken for the finished one. Applying the exact target removes the
  // last fraction the steps left.
  const Animation animation = animation_;
  animation_.kind = AnimationKind::none;
  auto delegate = delegate_.lock();
  switch (animation.kind) {
    case AnimationKind::none:
      break;
    case AnimationKind::decelerate:
      applyOffset(animation.to);
      decelerating_ = false;
      if (delegate) delegate->scrollViewDidEndDecelerating(*this);
      break;
    case AnimationKind::scroll:
      applyOffset(animation.to);
      if (delegate) delegate->scrollViewDidEndScrollingAnimation(*this);
      break;
    case AnimationKind::zoom:
      applyZoom(animation.toScale, {}, animation.to);
      zooming_ = false;
      if (delegate) delegate->scrollViewDidEndZooming(*this, zoomView(), zoomScale_);
      break;
  }
}

// --- Zooming ---

ViewPtr ScrollView::zoomView() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->viewForZooming(*this) : nullptr;
}

std::shared_ptr<PinchGestureRecognizer> ScrollView::pinchGestureRecognizer() const {
  return maximumZoomScale_ > minimumZoomScale_ ? pinch_ : nullptr;
}

// Attaches or detaches the pinch as the limits open or close. The current scale is not adjusted to
// new limits; it stays until the next zoom.
void ScrollView::updatePinch() {
  const bool attached = pinch_->view() == this;
  if (maximumZoomScale_ > minimumZoomScale_ && !attached) addGestureRecognizer(pinch_);
  if (maximumZoomScale_ <= minimumZoomScale_ && attached) removeGestureRecognizer(pinch_.get());
}

void ScrollView::setMinimumZoomScale(double scale) {
  minimumZoomScale_ = scale;
  updatePinch();
}

void ScrollView::setMaximumZoomScale(double scale) {
  maximumZoomScale_ = scale;
  updatePinch();
}

void ScrollView::notifyDidZoom() {
  if (auto delegate = delegate_.lock()) delegate->scrollViewDidZoom(*this);
}

void ScrollView::applyZoom(double scale, graphics::Point anchor, std::optional<graphics::Point> offset) {
  ViewPtr view = zoomView();
  if (!view) return;
  const double old = zoomScale_;
  zoomScale_ = scale;
  // The transform goes first because the frame read below has to include it. Moving the centre by
  // the frame's origin then puts the scaled view's top left corner at (0, 0).
  view->setTransform(AffineTransform::makeScale(scale, scale));
  // The scaled view starts at the content's origin; owners that centre it move it afterwards.
  const graphics::Rect frame = view->frame();
  const graphics::Point center = view->center();
  view->setCenter({center.x - frame.origin.x, center.y - frame.origin.y});
  const graphics::Size base = view->bounds().size;
  // Set before the offset is worked out, since clampOffset needs the range of the scaled content.
  setContentSize({base.width * scale, base.height * scale});
  if (!offset) {
    const graphics::Point current = contentOffset();
    const double ratio = old > 0 ? scale / old : 1;
    // A content point at `anchor` moves to anchor * ratio, and subtracting its old distance from
    // the visible edge keeps it in place on screen. With offset 100, anchor 300 and a scale going
    // from 1 to 2, the offset becomes 600 - 200 = 400, and the point is still 200 from the edge.
    // Near the content's edges the clamp wins over the anchor.
    offset = clampOffset({anchor.x * ratio - (anchor.x - current.x), anchor.y * ratio - (anchor.y - current.y)});
  }
  applyOffset(*offset);
  if (scale != old) notifyDidZoom();
}

void ScrollView::setZoomScale(double scale, bool animated) {
  // The upper limit is raised to the minimum if it is lower, because std::clamp needs ordered
  // limits; the minimum then wins.
  scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
  if (scale == zoomScale_ || !zoomView()) return;
  const graphics::Point offset = contentOffset();
  const graphics::Point middle{offset.x + bounds().size.width / 2, offset.y + bounds().size.height / 2};
  if (!animated) {
    stopAnimation();
    applyZoom(scale, middle);
    return;
  }
  ViewPtr view = zoomView();
  const graphics::Size base = view->bounds().size;
  const double ratio = scale / zoomScale_;
  graphics::Point target{middle.x * ratio - bounds().size.width / 2, middle.y * ratio - bounds().size.height / 2};
  // The end of the range is worked out here for the final scale, because maximumContentOffset
  // still describes the content at its present size.
  const graphics::Point high{
      std::max(-contentInset_.left, base.width * scale + contentInset_.right - bounds().size.width),
      std::max(-contentInset_.top, base.height * scale + contentInset_.bottom - bounds().size.height)};
  target = {std::clamp(target.x, -contentInset_.left, high.x), std::clamp(target.y, -contentInset_.top, high.y)};
  stopAnimation();
  // Set after stopAnimation, which would clear it again if another zoom was running.
  zooming_ = true;
  if (auto delegate = delegate_.lock()) delegate->scrollViewWillBeginZooming(*this, view);
  Animation animation;
  animation.kind = AnimationKind::zoom;
  animation.from = contentOffset();
  animation.to = target;
  animation.fromScale = zoomScale_;
  animation.toScale = scale;
  startAnimation(animation);
}

void ScrollView::zoomToRect(const graphics::Rect& rect, bool animated) {
  ViewPtr view = zoomView();
  // An empty rectangle would divide by zero below.
  if (!view || rect.size.width <= 0 || rect.size.height <= 0) return;
  const graphics::Size visible = bounds().size;
  // The smaller ratio keeps the whole rectangle visible. In bounds of 400 by 600, a rectangle of
  // 100 by 100 asks for min(4, 6) = 4, which a maximum of 3 cuts to 3. Unlike setZoomScale, this
  // goes on when the scale is already right, and then only moves the content.
  const double scale = std::clamp(std::min(visible.width / rect.size.width, visible.height / rect.size.height),
                                  minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
  const graphics::Size base = view->bounds().size;
  const graphics::Point middle{(rect.origin.x + rect.size.width / 2) * scale,
                               (rect.origin.y + rect.size.height / 2) * scale};
  const graphics::Point high{std::max(-contentInset_.left, base.width * scale + contentInset_.right - visible.width),
                             std::max(-contentInset_.top, base.height * scale + contentInset_.bottom - visible.height)};
  const graphics::Point target{std::clamp(middle.x - visible.width / 2, -contentInset_.left, high.x),
                               std::clamp(middle.y - visible.height / 2, -contentInset_.top, high.y)};
  stopAnimation();
  if (!animated) {
    applyZoom(scale, {}, target);
    return;
  }
  zooming_ = true;
  if (auto delegate = delegate_.lock()) delegate->scrollViewWillBeginZooming(*this, view);
  Animation animation;
  animation.kind = AnimationKind::zoom;
  animation.from = contentOffset();
  animation.to = target;
  animation.fromScale = zoomScale_;
  animation.toScale = scale;
  startAnimation(animation);
}

void ScrollView::handlePinch() {
  switch (pinch_->state()) {
    case GestureState::began: {
      ViewPtr view = zoomView();
      // zooming_ stays unset, so the later changes and the end of this pinch are ignored too.
      if (!view) return;
      stopAnimation();
      zooming_ = true;
      pinchStartScale_ = zoomScale_;
      if (auto delegate = delegate_.lock()) delegate->scrollViewWillBeginZooming(*this, view);
      [[fallthrough]];
    }
    case GestureState::changed: {
      if (!zooming_) return;
      // The pinch's scale is applied to the scale at its start, not to the current one, so it does
      // not compound from move to move. From 1.5, fingers spread to twice their distance ask for
      // 3, before the limits.
      const double scale = std::clamp(pinchStartScale_ * pinch_->scale(), minimumZoomScale_,
                                      std::max(minimumZoomScale_, maximumZoomScale_));
      if (scale != zoomScale_) applyZoom(scale, pinch_->locationIn(this));
      break;
    }
    case GestureState::ended:
    case GestureState::cancelled: {
      if (!zooming_) return;
      zooming_ = false;
      // The range check comes without animation and before the delegate hears of the end, so it
      // finds the content at its resting offset.
      applyOffset(clampOffset(contentOffset()));
      if (auto delegate = delegate_.lock()) delegate->scrollViewDidEndZooming(*this, zoomView(), zoomScale_);
      break;
    }
    default:
      break;
  }
}

}  // namespace ui
