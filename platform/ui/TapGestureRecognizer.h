#pragma once

#include "platform/dispatch/WorkItem.h"
#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognizes `numberOfTaps` quick taps of one finger at about the same place (discrete: it goes
// straight to ended). A finger that slides too far, a second finger, or a pause between taps
// longer than maximumTapInterval makes it fail; that pause is timed on the main queue's clock,
// so a single-tap recognizer that requires a double-tap one to fail fires only once the
// double-tap window has passed.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double maximumTapInterval = 0.35;
  static constexpr double allowableMovement = 10;

  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }

 protected:
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void reset() override;

 private:
  void cancelTimer();

  int tapsRequired_ = 1;
  int taps_ = 0;
  graphics::Point firstTap_;
  graphics::Point tapStart_;
  dispatch::WorkItemPtr gapTimer_;
};

}  // namespace ui
