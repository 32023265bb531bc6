#pragma once

#include "platform/dispatch/WorkItem.h"
#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognizes a finger held still: it begins once the finger has been down for
// minimumPressDuration (timed on the main queue's clock) without straying more than
// allowableMovement, reports changed as the finger then moves, and ends when it lifts. Lifting
// or straying earlier makes it fail.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }

 protected:
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void reset() override;

 private:
  void cancelTimer();

  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
  graphics::Point start_;
  dispatch::WorkItemPtr timer_;
};

}  // namespace ui
