/*
 * Turns a group of touches into a drag with a translation and a velocity. The touch callbacks keep
 * two window-space points, the fingers' centroid and an origin, and the translation is the
 * difference between them. When fingers join or leave a running drag, both points shift together
 * so that the difference holds. Stamped centroids collect beside them for the velocity, and
 * conversion into a view's space waits until a caller asks.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/ui/View.h"

namespace ui {

// Converts both ends of the vector as points and subtracts them, so the view's position cancels
// out and only its scale or turn shows in the result.
graphics::Point PanGestureRecognizer::vectorIn(graphics::Point vector, const View* in) const {
  if (!in) return vector;
  const graphics::Point from = in->convertPointFrom(origin_, nullptr);
  const graphics::Point to = in->convertPointFrom({origin_.x + vector.x, origin_.y + vector.y}, nullptr);
  return {to.x - from.x, to.y - from.y};
}

graphics::Point PanGestureRecognizer::translationIn(const View* in) const {
  return vectorIn({centroid_.x - origin_.x, centroid_.y - origin_.y}, in);
}

void PanGestureRecognizer::setTranslation(graphics::Point translation, const View* in) {
  if (in) {
    const graphics::Point here = in->convertPointFrom(centroid_, nullptr);
    origin_ = in->convertPoint({here.x - translation.x, here.y - translation.y}, nullptr);
  } else {
    origin_ = {centroid_.x - translation.x, centroid_.y - translation.y};
  }
}

graphics::Point PanGestureRecognizer::velocityIn(const View* in) const {
  if (samples_.size() < 2) return {};
  const Sample& last = samples_.back();
  const double start = last.time - velocityWindow;
  // Walks back from the newest sample to the stretch's start; the sample from before it counts
  // for the share of its motion (spread evenly between its stamp and the next one's) that falls
  // inside it.
  graphics::Point from = last.location;
  double fromTime = last.time;
  for (auto later = samples_.rbegin(), sample = std::next(later); sample != samples_.rend(); ++later, ++sample) {
    if (sample->time <= start) {
      const double span = fromTime - sample->time;
      // With stamps 0.88, 0.92 and 1.00 at x 0, 40 and 100, the stretch starts at 0.90: half of
      // the first step falls inside, `from` becomes 20 and the speed is 80 / 0.1 = 800.
      const double share = span > 0 ? (fromTime - start) / span : 0;
      from = {later->location.x + (sample->location.x - later->location.x) * share,
              later->location.y + (sample->location.y - later->location.y) * share};
      fromTime = start;
      break;
    }
    from = sample->location;
    fromTime = sample->time;
  }
  const double dt = last.time - fromTime;
  if (dt <= 0) return {};
  return vectorIn({(last.location.x - from.x) / dt, (last.location.y - from.y) / dt}, in);
}

void PanGestureRecognizer::addSample(double time) {
  samples_.push_back({time, centroid_});
  // The newest sample from before the stretch stays, for its share of the motion into it.
  while (samples_.size() > 2 && (time - samples_[1].time >= velocityWindow || samples_.size() > maximumSamples)) {
    samples_.pop_front();
  }
}

void PanGestureRecognizer::touchesBegan(const TouchSet& touches) {
  const graphics::Point now = locationIn(nullptr);
  if (touches.size() == this->touches().size()) {
    origin_ = now;
  } else {
    // A finger joined: from origin 80 and centroid 100, a new centroid of 150 moves the origin to
    // 130, and the translation stays 20.
    origin_ = {origin_.x + now.x - centroid_.x, origin_.y + now.y - centroid_.y};
  }
  centroid_ = now;
  // Samples of the old centroid would make its jump read as speed.
  samples_.clear();
  addSample(touches.front()->timestamp);
}

void PanGestureRecognizer::touchesMoved(const TouchSet& touches) {
  centroid_ = locationIn(nullptr);
  addSample(touches.front()->timestamp);
  if (state() == GestureState::possible) {
    if (std::hypot(centroid_.x - origin_.x, centroid_.y - origin_.y) >= minimumMovement) {
      setState(shouldBegin() ? GestureState::began : GestureState::failed);
    }
  } else if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::changed);
  }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches) {
  if (this->touches().size() > touches.size()) {
    // Some fingers stay: carry on from the centroid of those.
    graphics::Point rest{};
    double count = 0;
    // The recognizer's own set still holds the lifted touches here, so they are skipped; the size
    // test above guarantees that `count` ends above zero.
    for (const auto& touch : this->touches()) {
      if (std::find(touches.begin(), touches.end(), touch) != touches.end()) continue;
      rest.x += touch->location.x;
      rest.y += touch->location.y;
      ++count;
    }
    rest = {rest.x / count, rest.y / count};
    origin_ = {origin_.x + rest.x - centroid_.x, origin_.y + rest.y - centroid_.y};
    centroid_ = rest;
    samples_.clear();
    return;
  }
  centroid_ = locationIn(nullptr);
  // The lift adds a sample even without movement, which is how a rest before it brings the
  // velocity down.
  addSample(touches.front()->timestamp);
  const bool running = state() == GestureState::began || state() == GestureState::changed;
  setState(running ? GestureState::ended : GestureState::failed);
}

void PanGestureRecognizer::reset() {
  samples_.clear();
  GestureRecognizer::reset();
}

}  // namespace ui
