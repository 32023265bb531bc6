#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/View.h"

namespace ui {

class ScrollView;

// What a scroll view tells its owner. Every method has an empty default, so an owner overrides
// only what it needs. All calls come on the main thread, synchronously from the touch, wheel,
// setter or main-queue timer that caused them. Velocities are in points per second of content
// movement (positive: the offset grows).
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;

  // After every change of the content offset, whatever caused it.
  virtual void scrollViewDidScroll(ScrollView& scrollView) { (void)scrollView; }
  virtual void scrollViewWillBeginDragging(ScrollView& scrollView) { (void)scrollView; }
  // The finger lifted; `targetContentOffset` is where the content will come to rest and may be
  // changed (it is clamped into the scrollable range afterwards).
  virtual void scrollViewWillEndDragging(ScrollView& scrollView, graphics::Point velocity,
                                         graphics::Point& targetContentOffset) {
    (void)scrollView, (void)velocity, (void)targetContentOffset;
  }
  virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {
    (void)scrollView, (void)willDecelerate;
  }
  virtual void scrollViewWillBeginDecelerating(ScrollView& scrollView) { (void)scrollView; }
  virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) { (void)scrollView; }
  // After an animated setContentOffset reached its end.
  virtual void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) { (void)scrollView; }
  // The subview that zooming scales; none (the default) turns zooming off.
  virtual ViewPtr viewForZooming(ScrollView& scrollView) {
    (void)scrollView;
    return nullptr;
  }
  virtual void scrollViewWillBeginZooming(ScrollView& scrollView, const ViewPtr& view) { (void)scrollView, (void)view; }
  // After every change of the zoom scale.
  virtual void scrollViewDidZoom(ScrollView& scrollView) { (void)scrollView; }
  // After a pinch ended or an animated zoom reached its end.
  virtual void scrollViewDidEndZooming(ScrollView& scrollView, const ViewPtr& view, double scale) {
    (void)scrollView, (void)view, (void)scale;
  }
};

// A view whose bounds origin is the content offset: it shows the part of a larger content (its
// subviews, placed in content coordinates) that the offset selects.
// - The user drags it with its own pan recognizer. Past the edges the content follows the finger
//   less and less (rubber band) when bouncing is allowed; after the finger lifts the content
//   decelerates exponentially, springs back into range, or snaps to a page. These animations,
//   animated setContentOffset and animated zooms run on main-queue timers, so tests drive them
//   by advancing the virtual clock.
// - A touch that lands on a subview (a button in a cell) reaches it unless the finger moves far
//   enough for the pan to begin; the pan then cancels the subview's touch.
// - Inside another scroll view or a page view, a one-finger drag along an axis in which the
//   content cannot move that way (it fits, or it already stands at that edge) goes to the drag
//   around that can use it: a photo at its fit pages, a zoomed one pans and pages from its edge.
//   The choice is made once per drag, when it begins. With no such drag around, the content
//   follows the finger as before (rubber band when it bounces). The wheel does the same per axis:
//   what the content cannot use goes on to the views around it.
// - Zooming scales the delegate's viewForZooming with a transform, with a pinch (active when
//   maximumZoomScale > minimumZoomScale) or in code.
// - It clips its content to its bounds unless told otherwise: rows scrolled out, and strips
//   placed above or below the content, stay inside it.
// Everything, observers and delegate included, runs on the main thread.
class ScrollView : public View {
 public:
  // Share of the velocity kept per millisecond while decelerating, the phone's two rates.
  static constexpr double normalDecelerationRate = 0.998;
  static constexpr double fastDecelerationRate = 0.99;
  // Duration of animated offset changes and zooms.
  static constexpr double animationDuration = 0.3;
  // Time constant of the spring back into range after an over-scroll.
  static constexpr double springBackTime = 0.1;

  ScrollView();
  explicit ScrollView(const graphics::Rect& frame);
  ~ScrollView() override;
  static std::shared_ptr<ScrollView> make(const graphics::Rect& frame = {}) {
    return std::make_shared<ScrollView>(frame);
  }

  graphics::Size contentSize() const { return contentSize_; }
  void setContentSize(graphics::Size size);
  graphics::Point contentOffset() const { return bounds().origin; }
  // Stops any running deceleration or scroll animation first. Inside a View::animate block the
  // non-animated form moves on screen with that block.
  void setContentOffset(graphics::Point offset, bool animated = false);
  // Extra room around the content: the offset may go from (-left, -top) to the content's far
  // edges plus right and bottom. Changing it keeps the offset.
  const EdgeInsets& contentInset() const { return contentInset_; }
  void setContentInset(const EdgeInsets& inset);
  EdgeInsets adjustedContentInset() const { return contentInset_; }
  // The range the offset rests in.
  graphics::Point minimumContentOffset() const;
  graphics::Point maximumContentOffset() const;

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  // Drag (and bounce) along an axis even when the content fits in it.
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool value) { alwaysBounceVertical_ = value; }
  bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool value) { alwaysBounceHorizontal_ = value; }
  // A released drag comes to rest on a multiple of the bounds size.
  bool isPagingEnabled() const { return pagingEnabled_; }
  void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
  // normalDecelerationRate unless set.
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double rate) { decelerationRate_ = rate; }
  // Stored for the status-bar tap, which the display layer turns into an animated scroll to the top.
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool value) { scrollsToTop_ = value; }
  bool showsHorizontalScrollIndicator() const { return showsHorizontalIndicator_; }
  void setShowsHorizontalScrollIndicator(bool value) { showsHorizontalIndicator_ = value; }
  bool showsVerticalScrollIndicator() const { return showsVerticalIndicator_; }
  void setShowsVerticalScrollIndicator(bool value) { showsVerticalIndicator_ = value; }

  // A finger is down on the content (it may not have moved yet).
  bool isTracking() const { return tracking_; }
  // The user is dragging the content (the pan began and the finger is still down).
  bool isDragging() const { return dragging_; }
  // The content moves on after a drag (deceleration, spring back or paging).
  bool isDecelerating() const { return decelerating_; }
  bool isZooming() const { return zooming_; }
  // Whether this view's content can move for a drag that has moved `translation` (window space)
  // along its main axis: the content does not fit that way or is not at that edge yet.
  bool canMoveContent(graphics::Point translation) const;

  // --- Zooming ---
  double minimumZoomScale() const { return minimumZoomScale_; }
  void setMinimumZoomScale(double scale);
  double maximumZoomScale() const { return maximumZoomScale_; }
  void setMaximumZoomScale(double scale);
  double zoomScale() const { return zoomScale_; }
  // Clamped to the limits; scales the zooming view about the visible centre. Nothing happens
  // without a view for zooming.
  void setZoomScale(double scale, bool animated = false);
  // Zooms so that `rect` (in the zooming view's own coordinates) fills the bounds as far as the
  // limits allow, centred on it.
  void zoomToRect(const graphics::Rect& rect, bool animated);

  const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
  // Null while zooming is off (the maximum scale is not above the minimum).
  std::shared_ptr<PinchGestureRecognizer> pinchGestureRecognizer() const;

  // Held weakly.
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) { delegate_ = delegate; }

  // Observers of the content offset (after every change) and of the content size. The token
  // removes the observer; removing one from inside a call is safe.
  using ObserverToken = std::size_t;
  ObserverToken addOffsetObserver(std::function<void(graphics::Point offset)> observer);
  ObserverToken addContentSizeObserver(std::function<void(graphics::Size size)> observer);
  void removeObserver(ObserverToken token);

  void scrollWheel(graphics::Point location, graphics::Point delta) override;

 protected:
  // Subclasses that lay out from the offset (tables) hear about every change here first.
  virtual void contentOffsetDidChange() {}
  // True when the last touch that landed stopped a moving content (such a touch only stops it).
  bool touchStoppedScrolling() const { return touchStoppedScrolling_; }
  // Moves an offset past the end of the content (content that shrank, bounds that grew) back to
  // the end, unless a finger, a fling or an animation holds it. An offset before the start, where
  // a pulled header shows, is left alone.
  void keepOffsetInsideContent();

 private:
  class Pan;
  enum class AnimationKind { none, decelerate, scroll, zoom };
  struct Animation {
    AnimationKind kind = AnimationKind::none;
    double start = 0;
    graphics::Point from;
    graphics::Point to;
    graphics::Point timeConstant;  // decelerate: per axis
    double fromScale = 1;
    double toScale = 1;
  };

  void setUp();
  void applyOffset(graphics::Point offset);
  graphics::Point clampOffset(graphics::Point offset) const;
  bool canScrollHorizontally() const;
  bool canScrollVertically() const;
  graphics::Point rubberBand(graphics::Point raw) const;
  void touchLanded();
  void touchLifted();
  // Whether the pan may begin: false hands the drag to a drag around this view that can use it.
  bool shouldBeginDrag();
  void handlePan();
  void handlePinch();
  void finishDrag();
  // The time constant of the deceleration: velocity falls by e in it.
  double decelerationTime() const;
  // Restarts the drag's arithmetic from the current offset.
  void rebaseDrag();
  graphics::Point pageTarget(graphics::Point velocity) const;
  void startAnimation(Animation animation);
  void stopAnimation();
  void scheduleTick();
  void tick();
  void finishAnimation();
  ViewPtr zoomView();
  // Scales the zooming view to `scale` and sets the offset, keeping `anchor` (bounds space)
  // over the same content point unless `offset` is given.
  void applyZoom(double scale, graphics::Point anchor, std::optional<graphics::Point> offset = std::nullopt);
  void updatePinch();
  void notifyDidZoom();

  graphics::Size contentSize_;
  EdgeInsets contentInset_;
  bool scrollEnabled_ = true;
  bool bounces_ = true;
  bool alwaysBounceVertical_ = false;
  bool alwaysBounceHorizontal_ = false;
  bool pagingEnabled_ = false;
  double decelerationRate_ = normalDecelerationRate;
  bool scrollsToTop_ = true;
  bool showsHorizontalIndicator_ = true;
  bool showsVerticalIndicator_ = true;
  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  bool zooming_ = false;
  bool touchStoppedScrolling_ = false;
  double minimumZoomScale_ = 1;
  double maximumZoomScale_ = 1;
  double zoomScale_ = 1;

  std::shared_ptr<PanGestureRecognizer> pan_;
  std::shared_ptr<PinchGestureRecognizer> pinch_;
  graphics::Point dragStartOffset_;
  double pinchStartScale_ = 1;
  std::weak_ptr<ScrollViewDelegate> delegate_;
  Animation animation_;
  dispatch::WorkItemPtr tick_;

  struct Observer {
    ObserverToken token;
    std::function<void(graphics::Point)> offset;
    std::function<void(graphics::Size)> size;
  };
  std::vector<Observer> observers_;
  ObserverToken nextToken_ = 1;
};

using ScrollViewPtr = std::shared_ptr<ScrollView>;

}  // namespace ui
