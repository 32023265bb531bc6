#include "platform/ui/ViewAnimation.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

namespace {

std::vector<std::shared_ptr<ViewAnimation>>& stack() {
  static std::vector<std::shared_ptr<ViewAnimation>> blocks;
  return blocks;
}

std::size_t& running() {
  static std::size_t count = 0;
  return count;
}

}  // namespace

ViewAnimation::ViewAnimation(double duration, AnimationOptions options, std::function<void(bool finished)> completion)
    : start_(dispatch::main().now() + std::max(options.delay, 0.0)),
      duration_(duration),
      delay_(std::max(options.delay, 0.0)),
      curve_(options.curve),
      completion_(std::move(completion)) {}

ViewAnimation::~ViewAnimation() {
  // A block whose timer was thrown away with the queue's work (and whose views are gone) no
  // longer keeps the screen repainting.
  if (countedRunning_ && !completed_) --running();
}

double ViewAnimation::progress(double now) const {
  const double t = duration_ > 0 ? std::clamp((now - start_) / duration_, 0.0, 1.0) : 1.0;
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
