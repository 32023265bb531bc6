#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/WorkItem.h"

namespace ui {

class View;

enum class AnimatedProperty { center, bounds, transform, alpha, backgroundColor };

// How an animation's progress follows its time.
enum class AnimationCurve { easeInOut, easeIn, easeOut, linear };

// A damped spring in place of a curve. A damping ratio below 1 overshoots the new value and
// oscillates a little before settling, 1 settles without overshoot; the initial velocity is in
// shares of the whole way per second (0.5: half the way in a second at the start). The spring is
// tuned so that it has settled when the duration is over.
struct SpringParameters {
  double dampingRatio = 1;
  double initialVelocity = 0;
};

struct AnimationOptions {
  double delay = 0;  // seconds before the changes start moving
  AnimationCurve curve = AnimationCurve::easeInOut;
  std::optional<SpringParameters> spring = std::nullopt;  // when set, the curve is not used
};

// A property's value as plain numbers, so that one interpolation serves all of them.
using AnimatedValue = std::array<double, 6>;

// The changes made inside one View::animate block: they finish together, and the block's
// completion hears whether all of them ran to the end. Main thread only; the completion runs on
// the main queue.
class ViewAnimation : public std::enable_shared_from_this<ViewAnimation> {
 public:
  ViewAnimation(double duration, AnimationOptions options, std::function<void(bool finished)> completion);
  ~ViewAnimation();

  // The innermost animate block being run, or null outside of one.
  static std::shared_ptr<ViewAnimation> current();
  static void push(std::shared_ptr<ViewAnimation> animation);
  static void pop();
  // Blocks whose changes are still on screen (the display layer repaints while there are any).
  static std::size_t runningCount();

  // When the changes start moving (after the delay), on the main queue's clock.
  double start() const { return start_; }
  double duration() const { return duration_; }
  AnimationCurve curve() const { return curve_; }
  const std::optional<SpringParameters>& spring() const { return spring_; }
  // Progress through the curve at time `now`: 0 at the start, 1 at the end; a spring may pass 1
  // on the way.
  double progress(double now) const;

  void addProperty(const std::shared_ptr<View>& view, AnimatedProperty property);
  // A property of this block was animated again, set directly or its view left the tree.
  void interrupt();
  // After the block's changes: from here the clock runs.
  void commit();

 private:
  void finish();
  void complete();

  double start_;
  double duration_;
  double delay_;
  AnimationCurve curve_;
  std::optional<SpringParameters> spring_;
  std::function<void(bool)> completion_;
  std::vector<std::pair<std::weak_ptr<View>, AnimatedProperty>> members_;
  std::size_t outstanding_ = 0;
  bool finished_ = true;
  bool committed_ = false;
  bool completed_ = false;
  bool countedRunning_ = false;
  // Weak: the queue owns the pending item, and the item owns this block until it fires.
  std::weak_ptr<dispatch::WorkItem> timer_;
};

// One property of one view on its way from `from` to the view's model value.
struct PropertyAnimation {
  AnimatedProperty property;
  AnimatedValue from;
  std::shared_ptr<ViewAnimation> animation;
};

struct ViewAnimations {
  std::vector<PropertyAnimation> list;
};

}  // namespace ui
