#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// Recognizes two fingers turning about each other: it begins once the line between them has
// turned by more than `hysteresis` radians, reports the rotation (radians, clockwise on screen
// positive, accumulated across full turns) on every move, and ends when a finger lifts.
class RotationGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double hysteresis = 0.05;

  double rotation() const { return rotation_; }
  // Rebases the rotation so that it reads `rotation` now (0 for incremental use).
  void setRotation(double rotation) { rotation_ = rotation; }

 protected:
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void reset() override;

 private:
  double angle() const;

  double lastAngle_ = 0;
  double rotation_ = 0;
  double turned_ = 0;  // since the second finger landed, for the hysteresis
  bool tracking_ = false;
};

}  // namespace ui
