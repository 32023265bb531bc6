#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/AffineTransform.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/LayoutGuide.h"
#include "platform/ui/LayoutItem.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewAnimation.h"

namespace ui {

class LayoutEngine;
class ViewController;
struct RemoteControlEvent;

// How a view follows its superview's size when that changes (the parts that may stretch).
enum class AutoresizingMask : unsigned {
  none = 0,
  flexibleLeftMargin = 1 << 0,
  flexibleWidth = 1 << 1,
  flexibleRightMargin = 1 << 2,
  flexibleTopMargin = 1 << 3,
  flexibleHeight = 1 << 4,
  flexibleBottomMargin = 1 << 5,
};

constexpr AutoresizingMask operator|(AutoresizingMask a, AutoresizingMask b) {
  return static_cast<AutoresizingMask>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool operator&(AutoresizingMask a, AutoresizingMask b) {
  return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

enum class LayoutAxis { horizontal, vertical };

// How a view's content (an image) sits in its bounds when their sizes differ.
enum class ContentMode {
  scaleToFill,  // stretched to the bounds
  scaleAspectFit,
  scaleAspectFill,  // may spill over the bounds; clip the view to cut it
  center,           // natural size from here on
  top,
  bottom,
  left,
  right,
  topLeft,
  topRight,
  bottomLeft,
  bottomRight,
};

class View;
using ViewPtr = std::shared_ptr<View>;

// A node of the retained view tree, with the geometry rules of the phone toolkit:
// - `center` is where the anchor point of the view sits in the superview; `bounds` is the view's
//   own coordinate space. `frame` is derived: the bounds rectangle turned by `transform` about
//   the anchor point, placed at the centre, as its bounding box. Setting `bounds` keeps the
//   centre; setting `frame` places the untransformed rectangle (meaningful only without a
//   transform, as on the phone).
// - Views live in std::shared_ptr (make them with `make` or std::make_shared). A view holds its
//   subviews strongly and its superview weakly; a dying view detaches its subviews.
// - Layout happens in passes, top-down, each view's `layoutSubviews` at most once per pass: a
//   pass runs on `layoutIfNeeded`, and `setNeedsLayout` schedules one on the main queue.
//   A pass first runs `updateConstraints` where needed (children first), then solves the
//   constraints; their frames are applied in the default `layoutSubviews` of each superview.
// Everything here is main-thread only.
class View : public LayoutItem {
 public:
  static constexpr double noIntrinsicMetric = -1;
  // The tint of a tree in which no view set one: the platform's system blue.
  static constexpr graphics::Color defaultTintColor{0, 122.0 / 255, 1, 1};

  View();
  explicit View(const graphics::Rect& frame);
  ~View() override;

  static ViewPtr make(const graphics::Rect& frame = {}) { return std::make_shared<View>(frame); }
  // This view as a shared pointer (null when it is not held by one).
  ViewPtr sharedView();

  // --- Geometry ---
  graphics::Rect frame() const;
  void setFrame(const graphics::Rect& frame);
  const graphics::Rect& bounds() const { return bounds_; }
  void setBounds(const graphics::Rect& bounds);
  graphics::Point center() const { return center_; }
  void setCenter(graphics::Point center);
  const AffineTransform& transform() const { return transform_; }
  void setTransform(const AffineTransform& transform);
  // In unit coordinates of the bounds; (0.5, 0.5) by default. Changing it keeps the centre and
  // moves the frame.
  graphics::Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(graphics::Point anchorPoint);

  // --- Appearance (each change asks for display) ---
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  // Nothing means clear.
  const std::optional<graphics::Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<graphics::Color> color);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  // A line drawn inside the bounds over the content and the subviews, following the corner
  // radius. None while the width is 0 (the default); opaque black unless set.
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  const graphics::Color& borderColor() const { return borderColor_; }
  void setBorderColor(const graphics::Color& color);
  // A blurred copy of the view's rounded bounds drawn under it, moved by the offset: the shape of
  // the bounds, not of the content (as a shadow path of the bounds gives on the phone). The
  // platform's defaults: opacity 0 (no shadow), opaque black, offset (0, -3), radius 3, the blur's
  // extent in points. The opacity multiplies the colour's own alpha. A view that clips to its
  // bounds clips its shadow away too, as on the phone.
  const graphics::Color& shadowColor() const { return shadowColor_; }
  void setShadowColor(const graphics::Color& color);
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double opacity);  // kept between 0 and 1
  graphics::Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(graphics::Size offset);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double radius);  // negative counts as 0
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // The colour controls and template images draw in: the view's own when set, else its
  // superview's, else defaultTintColor. Nothing clears the own one, so that the view inherits
  // again.
  graphics::Color tintColor() const;
  void setTintColor(std::optional<graphics::Color> color);
  // Called on this view and on each descendant whose tintColor() changed: when a tint is set or
  // cleared on it or above it, or when it moves to (or out of) a superview with another tint. The
  // default asks for display; views that draw with the tint override it and call it.
  virtual void tintColorDidChange();

  // --- Hierarchy ---
  ViewPtr superview() const;
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  // Adding a view takes it out of its current superview first; adding a subview again moves it
  // to the front. A view cannot become its own descendant (logged and ignored).
  void addSubview(const ViewPtr& view);
  void insertSubview(const ViewPtr& view, std::size_t index);
  void insertSubviewAbove(const ViewPtr& view, const View* sibling);
  void insertSubviewBelow(const ViewPtr& view, const View* sibling);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  // Also drops the constraints, installed above this view, that tie it or its descendants to
  // views outside.
  void removeFromSuperview();
  bool isDescendantOf(const View* view) const;  // true for the view itself
  // Depth-first, this view first.
  ViewPtr viewWithTag(int tag);
  // The top of this view's tree (this view when it has no superview).
  View* rootView();

  // --- Autoresizing ---
  AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }

  // --- Layout passes ---
  // The default places the subviews that constraints lay out; subclasses call it first.
  virtual void layoutSubviews();
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  // Runs around this view's own layoutSubviews in each layout pass, with true before and false
  // after: a view controller hears its view's passes this way. Main thread.
  void setLayoutHook(std::function<void(bool before)> hook) { layoutHook_ = std::move(hook); }
  // The class whose drawer in the display layer paints this view's content (after its
  // background, before its subviews). Classes that draw something return their own type, so that
  // their subclasses are drawn the same way unless they return theirs; a plain view draws none.
  virtual std::type_index contentType() const { return typeid(View); }
  // Called by the display layer each time it paints the view, before the content drawer, with the
  // view's bounds. Views that change state when they first reach the screen override it.
  virtual void draw(const graphics::Rect& rect) { (void)rect; }
  // Flags the display layer reads and clears when it paints the view. setNeedsDisplay: something
  // of the view changed that may show anywhere its tree paints (its place, visibility, colours,
  // subviews), so the window paints everything again.
  void setNeedsDisplay() { needsDisplay_ = true; }
  // Only what the content drawer paints inside `rect` (bounds space) changed; the view's place,
  // look and subviews did not. The window may then paint that part of itself alone (a spinner's
  // turn, an animated picture's next frame). Parts asked for before a paint add up.
  void setNeedsDisplayInRect(const graphics::Rect& rect);
  bool needsDisplay() const { return needsDisplay_ || contentDamage_.has_value(); }
  // The part asked for by setNeedsDisplayInRect when that is all this view needs; none when it
  // needs nothing or everything (setNeedsDisplay).
  std::optional<graphics::Rect> damagedContentRect() const { return needsDisplay_ ? std::nullopt : contentDamage_; }
  void clearNeedsDisplay() {
    needsDisplay_ = false;
    contentDamage_.reset();
  }

  // (8, 8, 8, 8) unless set.
  const EdgeInsets& layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(const EdgeInsets& margins);
  // The window (or the root of a screen) sets its insets; every other view gets the part of its
  // superview's unsafe area that it overlaps.
  EdgeInsets safeAreaInsets() const;
  void setSafeAreaInsets(const EdgeInsets& insets);

  // --- Constraint updates ---
  // The first phase of every layout pass, before constraints are solved: each view of the tree
  // that needs it gets updateConstraints, subviews before their superview, so that constraints
  // made or changed there are solved and applied in the same pass. A new view needs it once.
  void setNeedsUpdateConstraints();
  bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
  // Runs the phase now for this view and its subviews.
  void updateConstraintsIfNeeded();
  // Where a view makes or changes its constraints. The default only clears the flag; overrides
  // call it last.
  virtual void updateConstraints();
  // Called instead of updateConstraints in the phase when set: a view controller hears its view's
  // update this way (and runs the view's updateConstraints itself). Main thread.
  void setUpdateConstraintsHook(std::function<void()> hook) { updateConstraintsHook_ = std::move(hook); }

  // --- Coordinates ---
  // Between this view's bounds space and another view's; nullptr stands for the root's space.
  // Transforms on the way are applied.
  graphics::Point convertPoint(graphics::Point point, const View* to) const;
  graphics::Point convertPointFrom(graphics::Point point, const View* from) const;
  graphics::Rect convertRect(const graphics::Rect& rect, const View* to) const;
  graphics::Rect convertRectFrom(const graphics::Rect& rect, const View* from) const;

  // --- Hit testing ---
  // The deepest visible, interactive view under the point (this view's coordinates): hidden
  // views, views with alpha below 0.01 and views with interaction off are skipped with their
  // subviews; subviews are tried front to back; a point outside a view never reaches its
  // subviews, clipped or not.
  virtual ViewPtr hitTest(graphics::Point point);
  virtual bool pointInside(graphics::Point point) const;

  // --- Touch areas ---
  // A fingertip, or a pointer standing for one, is wider than the small things a screen draws.
  // A view that takes taps takes them a little beyond its drawn edges and over at least a square
  // of minimumTouchSize about its centre; a view that takes taps through a tap recognizer (a
  // label or an icon) alone in a plain strip no higher than that square (a menu's row) takes
  // them over the whole strip. These areas never reach past the views that hold them.
  static constexpr double minimumTouchSize = 44;
  // Half the gap that bars leave between neighbouring items, so that two neighbours meet.
  static constexpr double touchMargin = 4;
  // Whether a tap on this view does something by itself: a view with an enabled tap or long-press
  // recognizer here; enabled controls, lists that select rows and text views say so too.
  virtual bool takesTaps() const;
  // How far beyond each edge of its bounds this view takes taps at the least, on top of the rule
  // above: a bar sets it on its outermost buttons so that they reach the bar's ends.
  const EdgeInsets& touchOutsets() const { return touchOutsets_; }
  void setTouchOutsets(const EdgeInsets& outsets) { touchOutsets_ = outsets; }
  // Where this view takes taps, in its bounds space (its bounds and more, as above).
  graphics::Rect touchArea() const;
  bool isInTouchArea(graphics::Point point) const;
  // The view that a finger landing at `point` (this view's bounds space) touches. The view under
  // the point (hitTest) keeps it when it takes taps or lies inside one that does; otherwise the
  // nearest view that takes taps and whose touch area holds the point gets it, looked for among
  // the views that hold the point from the innermost outwards (a view covering others on both
  // sides beyond minimumTouchSize hides those behind it); failing that, the view under the point.
  ViewPtr touchTarget(graphics::Point point);

  // --- Constraints ---
  // True by default: the frame (and autoresizing mask) is fixed by the code that sets it and
  // constraints only read it. Turn it off for views that constraints place.
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool value);
  // The constraints installed on this view.
  const std::vector<LayoutConstraintPtr>& constraints() const { return constraints_; }
  void addConstraint(const LayoutConstraintPtr& constraint);
  void addConstraints(const std::vector<LayoutConstraintPtr>& constraints);
  void removeConstraint(const LayoutConstraintPtr& constraint);
  void removeConstraints(const std::vector<LayoutConstraintPtr>& constraints);

  // The size the content wants (labels, images); noIntrinsicMetric for none. Constraints keep
  // the view from shrinking below it (compression resistance, 750 by default) or growing beyond
  // it (hugging, 250 by default) at those priorities.
  virtual graphics::Size intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }
  void invalidateIntrinsicContentSize();
  LayoutPriority contentHuggingPriority(LayoutAxis axis) const;
  void setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis);
  LayoutPriority contentCompressionResistancePriority(LayoutAxis axis) const;
  void setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis);

  // --- Fitting size ---
  // Asks for the smallest size the constraints allow.
  static constexpr graphics::Size layoutFittingCompressedSize{0, 0};
  // The size this view's constraints give it when each side is held to `targetSize` at its
  // fitting priority: priorityRequired makes the side exactly the target, priorityFittingSizeLevel
  // (the one-argument form, both sides) lets the constraints and content sizes settle it as close
  // to the target as they allow. Only this view's subtree and the constraints among it count,
  // wherever they are installed; a multi-line label wraps at the width it gets there. A side no
  // constraint decides is the target. Nothing is moved or laid out.
  graphics::Size systemLayoutSizeFitting(graphics::Size targetSize);
  virtual graphics::Size systemLayoutSizeFitting(graphics::Size targetSize, LayoutPriority horizontalFittingPriority,
                                                 LayoutPriority verticalFittingPriority);

  const LayoutGuidePtr& safeAreaLayoutGuide();
  const LayoutGuidePtr& layoutMarginsGuide();
  const LayoutGuidePtr& topLayoutGuide();
  const LayoutGuidePtr& bottomLayoutGuide();
  void addLayoutGuide(const LayoutGuidePtr& guide);
  void removeLayoutGuide(const LayoutGuidePtr& guide);
  const std::vector<LayoutGuidePtr>& layoutGuides() const { return layoutGuides_; }

  View* layoutOwner() override { return this; }

  // --- Touches ---
  // Called by the event dispatcher on the main thread with the touches that changed. The
  // default hands them on to the superview, so a plain view lets its container handle them.
  virtual void touchesBegan(const TouchSet& touches);
  virtual void touchesMoved(const TouchSet& touches);
  virtual void touchesEnded(const TouchSet& touches);
  virtual void touchesCancelled(const TouchSet& touches);
  // A mouse wheel or touchpad scroll over the view, in points (positive y scrolls the content
  // up, as a finger dragging upwards does). The default hands it on to the superview.
  virtual void scrollWheel(graphics::Point location, graphics::Point delta);

  // --- First responder ---
  // One view at a time receives typed text (the keyboard's focus). Views that edit text return
  // true from canBecomeFirstResponder. Becoming it resigns the previous one first; a view that
  // leaves its tree or is destroyed resigns. All return whether the change happened.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // The current one, if any (null while a view controller is the first responder).
  static ViewPtr firstResponder();
  // Ends editing in this view and its subviews: the first responder resigns when it is among them.
  // A text field or view may keep editing when its delegate refuses, unless `force`. Returns
  // whether no view of the subtree is the first responder afterwards.
  bool endEditing(bool force);

  // --- Escape ---
  // The Escape key, offered front to back to the visible views in front of the top-most screen
  // (ui::keyboard::escape): a menu, drop-down or drawer closes itself and returns true. The
  // default runs the escape action when one is set.
  virtual bool performEscape();
  // What performEscape runs, for a passing view that its owner closes (a menu's veil); empty
  // clears it.
  void setEscapeAction(std::function<void()> action) { escapeAction_ = std::move(action); }

  // --- Remote-control events ---
  // Sent to the first responder (media keys, the desktop's media controls). The default hands the
  // event to the next responder: the controller whose view this is, else the superview; past the
  // root, the application's receivers. Overrides that handle it do not call up.
  virtual void remoteControlReceived(const RemoteControlEvent& event);
  // The controller whose view this is, if any.
  ViewController* viewController() const { return viewController_; }

  // --- Gesture recognizers ---
  // A recognizer belongs to one view at a time; adding it here takes it from its old view.
  void addGestureRecognizer(const GestureRecognizerPtr& recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<GestureRecognizerPtr>& gestureRecognizers() const { return gestureRecognizers_; }

  // --- Animations ---
  // What the screen shows while animations run: the model values above jump to their targets at
  // once, these move there over the animation's time (ease in, ease out unless told) on the main
  // queue's clock. Equal to the model values when nothing runs.
  struct Presentation {
    graphics::Point center;
    graphics::Rect bounds;
    AffineTransform transform;
    double alpha = 1;
    graphics::Rect frame;
    std::optional<graphics::Color> backgroundColor;
  };
  Presentation presentation() const;
  bool hasAnimations() const;
  // True while any animation block is still running (the display layer keeps repainting).
  static bool anyAnimationRunning() { return ViewAnimation::runningCount() > 0; }
  // Changes of centre, bounds (and so frame), transform, alpha and background colour made inside `changes`, on any
  // view, animate together over `duration` seconds. `completion` runs on the main queue, never
  // inside this call: with true when they all ran to the end, false when one of them was
  // animated again or set directly before that, or its view left its superview.
  static void animate(double duration, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});
  // The same after `options.delay` seconds (the model values still change at once) along
  // `options.curve`, or `options.spring`. The background colour animates too. A spring that
  // overshoots carries positions, sizes and scales past the new value; alpha and colours stay
  // within 0...1 and sizes at or above 0 on screen.
  static void animate(double duration, AnimationOptions options, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});

 protected:
  // Hooks around a change of superview (nullptr when leaving one).
  virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  // After this view became or stopped being the first responder.
  virtual void firstResponderDidChange() {}
  // The superview's size changed from `oldSize`: applies the autoresizing mask.
  virtual void resizeWithOldSuperviewSize(graphics::Size oldSize);

 private:
  friend class LayoutEngine;
  friend class ViewController;

  // The intrinsic content size when the view is `width` points wide (0 or less: not known yet),
  // for measuring: content that wraps answers for that width, the rest as intrinsicContentSize.
  virtual graphics::Size intrinsicContentSizeForWidth(double width) const {
    (void)width;
    return intrinsicContentSize();
  }

  friend class LayoutConstraint;
  friend class ViewAnimation;

  struct AxisShares {
    double start;
    double size;
  };
  // How a change of the superview's length along one axis is shared out: the parts of it that
  // go to the leading margin and to the size. The flexible parts share it in proportion to their
  // current lengths (evenly when they are all empty).
  static AxisShares autoresizeShares(double margin, double size, double length, bool flexibleStart, bool flexibleSize,
                                     bool flexibleEnd);
  // The rectangle the view covers in its superview when its transform is ignored.
  graphics::Rect untransformedFrame() const;
  void setUntransformedFrame(const graphics::Rect& frame);
  // Places the view where the layout engine solved it: the rectangle's middle at the centre.
  void applySolvedFrame(const graphics::Rect& frame);
  void boundsSizeChanged(graphics::Size oldSize);
  void geometryChanged();
  void detachFromSuperview();
  void insertSubviewAt(const ViewPtr& view, std::size_t index);
  void markDescendantNeedsLayout();
  void markDescendantNeedsUpdateConstraints();
  void updateConstraintsInSubtree();
  void notifyTintChange(const graphics::Color& before);
  void scheduleLayoutPass();
  void layoutSubtree();
  bool layoutStepFrom(View* top);
  // The engine of this view's tree, made when `create`; null otherwise.
  LayoutEngine* engine(bool create);
  void constraintsChanged();
  graphics::Point toSuperview(graphics::Point point) const;
  graphics::Point fromSuperview(graphics::Point point) const;
  const LayoutGuidePtr& systemGuide(LayoutGuidePtr& slot, LayoutGuide::Kind kind);
  // Called before an animatable property changes: ends a running animation of it (as
  // interrupted) and, inside an animate block, starts one from what is on screen now.
  void willAnimate(AnimatedProperty property);
  AnimatedValue modelValue(AnimatedProperty property) const;
  AnimatedValue presentationValue(AnimatedProperty property, double now) const;
  void endAnimation(AnimatedProperty property, const ViewAnimation* animation);
  void interruptAnimationsInSubtree();

  View* superview_ = nullptr;                 // the superview clears it when it lets this view go or dies
  ViewController* viewController_ = nullptr;  // its controller clears it when it lets the view go or dies
  std::function<void()> escapeAction_;
  EdgeInsets touchOutsets_;
  std::vector<ViewPtr> subviews_;
  graphics::Rect bounds_;
  graphics::Point center_;
  AffineTransform transform_;
  graphics::Point anchorPoint_{0.5, 0.5};
  double alpha_ = 1;
  bool hidden_ = false;
  std::optional<graphics::Color> backgroundColor_;
  double cornerRadius_ = 0;
  bool clipsToBounds_ = false;
  double borderWidth_ = 0;
  graphics::Color borderColor_{0, 0, 0, 1};
  graphics::Color shadowColor_{0, 0, 0, 1};
  double shadowOpacity_ = 0;
  graphics::Size shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  bool userInteractionEnabled_ = true;
  int tag_ = 0;
  ContentMode contentMode_ = ContentMode::scaleToFill;
  AutoresizingMask autoresizingMask_ = AutoresizingMask::none;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  bool descendantNeedsLayout_ = false;
  bool layoutPassScheduled_ = false;
  bool needsDisplay_ = true;
  std::optional<graphics::Rect> contentDamage_;  // setNeedsDisplayInRect's parts, bounds space
  bool needsUpdateConstraints_ = true;
  bool descendantNeedsUpdateConstraints_ = false;
  std::optional<graphics::Color> tintColor_;
  EdgeInsets layoutMargins_{8, 8, 8, 8};
  std::optional<EdgeInsets> ownSafeAreaInsets_;

  bool translatesAutoresizingMask_ = true;
  std::vector<LayoutConstraintPtr> constraints_;
  LayoutPriority hugging_[2] = {priorityDefaultLow, priorityDefaultLow};
  LayoutPriority compressionResistance_[2] = {priorityDefaultHigh, priorityDefaultHigh};
  LayoutGuidePtr safeAreaGuide_;
  LayoutGuidePtr marginsGuide_;
  LayoutGuidePtr topGuide_;
  LayoutGuidePtr bottomGuide_;
  std::vector<LayoutGuidePtr> layoutGuides_;
  std::unique_ptr<LayoutEngine> engine_;         // on the root of a tree that uses constraints
  std::unique_ptr<LayoutEngine> fittingEngine_;  // made by the first systemLayoutSizeFitting
  LayoutEngine* engineOwner_ = nullptr;          // the engine that reads this view's geometry, if any
  std::vector<GestureRecognizerPtr> gestureRecognizers_;
  std::unique_ptr<ViewAnimations> animations_;  // made on the first animation
  std::function<void(bool before)> layoutHook_;
  std::function<void()> updateConstraintsHook_;
};

}  // namespace ui
