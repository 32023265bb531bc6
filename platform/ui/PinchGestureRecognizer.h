#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognizes two fingers moving apart or together: it begins once their distance has changed by
// more than `hysteresis` points, reports the scale (current distance over the distance when the
// second finger landed) on every move, and ends when a finger lifts.
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double hysteresis = 8;

  double scale() const { return scale_; }
  // Rebases the scale so that it reads `scale` now (1 for incremental use).
  void setScale(double scale);

 protected:
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void reset() override;

 private:
  double distance() const;

  double initialDistance_ = 0;
  double startDistance_ = 0;
  double scale_ = 1;
};

}  // namespace ui
