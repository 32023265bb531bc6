#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognizes a drag: it begins once the fingers' centroid has moved minimumMovement from where
// it landed, reports changed on every move and ends when the last finger lifts (lifting before
// that makes it fail). Fingers added or lifted mid-drag do not make the translation jump.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double minimumMovement = 10;
  // Velocity is the motion of this last stretch of time before the newest sample, timed by the
  // touches' stamps (when the events happened): a finger that rests before lifting ends with no
  // velocity, and a rest before a flick counts for nothing once the flick's moves fill the
  // stretch. A sample from before the stretch counts for the share of its motion that falls inside
  // it, the motion taken as spread evenly between the two stamps: moves merged into one without
  // their own stamps read at the pace those stamps show, so the window layer keeps every move.
  static constexpr double velocityWindow = 0.1;
  // The samples kept, at most: moves come at the pointer's rate, a few per stretch.
  static constexpr std::size_t maximumSamples = 256;

  // From where the fingers landed, as a vector in the bounds space of `in` (nullptr: window).
  graphics::Point translationIn(const View* in) const;
  // Rebases the translation so that it reads `translation` now (zero for incremental use).
  void setTranslation(graphics::Point translation, const View* in);
  // Points per second, in the same space.
  graphics::Point velocityIn(const View* in) const;

  // Whether whoever owns this drag can use one that has moved `translation` (window space) so
  // far; a scroll view asks the drags around it before it takes one that it cannot use itself.
  // True unless the owner set a test. Called on the main thread, inside touch delivery.
  using DragTest = std::function<bool(graphics::Point translation)>;
  void setDragTest(DragTest test) { dragTest_ = std::move(test); }
  bool usesDrag(graphics::Point translation) const { return !dragTest_ || dragTest_(translation); }

 protected:
  // Asked once when the fingers have moved far enough to begin; false makes the recognizer fail
  // instead, so that the touches go on to the other recognizers.
  virtual bool shouldBegin() { return true; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void reset() override;

 private:
  struct Sample {
    double time;
    graphics::Point location;
  };
  void addSample(double time);
  graphics::Point vectorIn(graphics::Point vector, const View* in) const;

  graphics::Point origin_;  // window space
  graphics::Point centroid_;
  std::deque<Sample> samples_;
  DragTest dragTest_;
};

}  // namespace ui
