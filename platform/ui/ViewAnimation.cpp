#include "platform/ui/ViewAnimation.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Never destroyed: the blocks hold views, whose destructors must not run during exit.
std::vector<std::shared_ptr<ViewAnimation>>& stack() {
  static auto* const blocks = new std::vector<std::shared_ptr<ViewAnimation>>;
  return *blocks;
}

std::size_t& running() {
  static std::size_t count = 0;
  return count;
}

// How fast the spring's swing dies down, per duration: e^-7 is under a thousandth of the way.
constexpr double kSpringDecay = 7.0;

// A damped harmonic oscillator released at 0 towards 1, in time measured in durations: `t` in
// 0...1, `velocity` in ways per duration. Its slowest mode decays as e^(-kSpringDecay t), whatever
// the damping ratio, so every spring has settled at t = 1.
double springPosition(double t, double damping, double velocity) {
  const double zeta = std::max(damping, 0.01);
  const double lambda = kSpringDecay;
  double rest;  // the remaining way, 1 - position
  if (zeta < 1) {
    const double omega0 = lambda / zeta;
    const double omegaD = omega0 * std::sqrt(1 - zeta * zeta);
    rest = std::exp(-lambda * t) * (std::cos(omegaD * t) + (lambda - velocity) / omegaD * std::sin(omegaD * t));
  } else if (zeta == 1) {
    rest = std::exp(-lambda * t) * (1 + (lambda - velocity) * t);
  } else {
    const double root = std::sqrt(zeta * zeta - 1);
    const double omega0 = lambda / (zeta - root);
    const double slow = -lambda;
    const double fast = -omega0 * (zeta + root);
    // rest(0) = 1 and rest'(0) = -velocity.
    const double fastShare = (-velocity - slow) / (fast - slow);
    rest = (1 - fastShare) * std::exp(slow * t) + fastShare * std::exp(fast * t);
  }
  return 1 - rest;
}

}  // namespace

ViewAnimation::ViewAnimation(double duration, AnimationOptions options, std::function<void(bool finished)> completion)
    : start_(dispatch::main().now() + std::max(options.delay, 0.0)),
      duration_(duration),
      delay_(std::max(options.delay, 0.0)),
      curve_(options.curve),
      spring_(options.spring),
      completion_(std::move(completion)) {}

ViewAnimation::~ViewAnimation() {
  // A block whose timer was thrown away with the queue's work (and whose views are gone) no
  // longer keeps the screen repainting.
  if (countedRunning_ && !completed_) --running();
}

double ViewAnimation::progress(double now) const {
  const double t = duration_ > 0 ? std::clamp((now - start_) / duration_, 0.0, 1.0) : 1.0;
  if (spring_) {
    // Scaled by the little way still left at the end, so that the end lands on the model value
    // without a jump.
    const double velocity = spring_->initialVelocity * duration_;
    return springPosition(t, spring_->dampingRatio, velocity) / springPosition(1, spring_->dampingRatio, velocity);
  }
  switch (curve_) {
    case AnimationCurve::easeInOut:
      return t * t * (3 - 2 * t);
    case AnimationCurve::easeIn:
      return t * t;
    case AnimationCurve::easeOut:
      return t * (2 - t);
    case AnimationCurve::linear:
      return t;
  }
  return t;
}

std::shared_ptr<ViewAnimation> ViewAnimation::current() {
  return stack().empty() ? nullptr : stack().back();
}

void ViewAnimation::push(std::shared_ptr<ViewAnimation> animation) {
  stack().push_back(std::move(animation));
}

void ViewAnimation::pop() {
  stack().pop_back();
}

std::size_t ViewAnimation::runningCount() {
  return running();
}

void ViewAnimation::addProperty(const std::shared_ptr<View>& view, AnimatedProperty property) {
  members_.emplace_back(view, property);
  ++outstanding_;
}

void ViewAnimation::interrupt() {
  finished_ = false;
  if (outstanding_ > 0) --outstanding_;
  if (outstanding_ == 0 && committed_) {
    complete();
  }
}

void ViewAnimation::commit() {
  committed_ = true;
  if (outstanding_ == 0) {
    complete();
    return;
  }
  ++running();
  countedRunning_ = true;
  auto keep = shared_from_this();
  // The views hold the block through their property animations; the timer keeps it too, so a
  // block whose views all died still reports.
  timer_ = dispatch::main().after(delay_ + duration_, [keep] { keep->finish(); });
}

void ViewAnimation::finish() {
  timer_.reset();
  for (auto& [weak, property] : members_) {
    auto view = weak.lock();
    if (!view) {
      finished_ = false;
      continue;
    }
    view->endAnimation(property, this);
  }
  complete();
}

void ViewAnimation::complete() {
  if (completed_) return;
  completed_ = true;
  if (auto timer = timer_.lock()) timer->cancel();
  timer_.reset();
  if (countedRunning_) --running();
  members_.clear();
  auto completion = std::move(completion_);
  const bool finished = finished_;
  if (!completion) return;
  // Like the toolkit, the completion never runs inside the call that ended the animation.
  dispatch::main().async([completion = std::move(completion), finished] { completion(finished); });
}

}  // namespace ui
