#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"

namespace ui {

// A horizontal slider: a thumb that the finger drags along a track between minimumValue and
// maximumValue. A touch on the thumb (its area grown to a finger's size for a finger; for a
// pointer, the thumb as drawn) takes it where the finger holds it; a touch elsewhere on the slider
// moves the thumb's centre there at once, just after touchDown, and then it follows the finger the
// same way: a click on the track ends as a drag of the thumb to that point would, as on a desktop.
// A touch on the thumb that lifts where it landed leaves the value as it was. With an empty range
// (minimum equal to maximum: nothing to choose, such as the length of an endless stream) a touch
// sends nothing. valueChanged is sent on every change when continuous (the jump included),
// otherwise once when the finger lifts (or the touch is cancelled) if the value changed; it comes
// before touchUpInside/touchUpOutside/touchCancel. The thumb is a subview, so that setValue(value,
// true) moves it with View::animate. Setters never send events. Actions run on the main thread like
// every Control action.
class Slider : public Control {
 public:
  static constexpr double defaultThumbDiameter = 28;
  static constexpr double trackHeight = 2;
  // The smallest square around the thumb that starts a finger's drag.
  static constexpr double minimumTouchSize = 44;
  static constexpr double intrinsicHeight = 31;
  static constexpr double valueAnimationDuration = 0.25;

  Slider();
  explicit Slider(const graphics::Rect& frame);

  double value() const { return value_; }
  // Clamped to minimumValue...maximumValue.
  // Virtual: a slider bound to something else (the output volume) passes every value on.
  virtual void setValue(double value, bool animated = false);
  double minimumValue() const { return minimumValue_; }
  // A minimum above the maximum raises the maximum with it (and the other way round); the value
  // is clamped again.
  void setMinimumValue(double value);
  double maximumValue() const { return maximumValue_; }
  void setMaximumValue(double value);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }

  // Nothing means the system colours (blue, light grey, white).
  const std::optional<graphics::Color>& minimumTrackTintColor() const { return minimumTrackTintColor_; }
  void setMinimumTrackTintColor(std::optional<graphics::Color> color);
  const std::optional<graphics::Color>& maximumTrackTintColor() const { return maximumTrackTintColor_; }
  void setMaximumTrackTintColor(std::optional<graphics::Color> color);
  const std::optional<graphics::Color>& thumbTintColor() const { return thumbTintColor_; }
  void setThumbTintColor(std::optional<graphics::Color> color);

  // Images per state; a state without one uses the normal state's.
  std::optional<graphics::Image> thumbImage(ControlState state) const;
  void setThumbImage(std::optional<graphics::Image> image, ControlState state);
  std::optional<graphics::Image> minimumTrackImage(ControlState state) const;
  void setMinimumTrackImage(std::optional<graphics::Image> image, ControlState state);
  std::optional<graphics::Image> maximumTrackImage(ControlState state) const;
  void setMaximumTrackImage(std::optional<graphics::Image> image, ControlState state);
  // For the current state.
  std::optional<graphics::Image> currentThumbImage() const { return thumbImage(state()); }
  std::optional<graphics::Image> currentMinimumTrackImage() const { return minimumTrackImage(state()); }
  std::optional<graphics::Image> currentMaximumTrackImage() const { return maximumTrackImage(state()); }

  // The track across the bounds, centred vertically (a track image's height when there is one).
  graphics::Rect trackRect(const graphics::Rect& bounds) const;
  // Where the thumb sits for `value`: its centre runs from half a thumb inside the track's left
  // end to half a thumb inside its right end.
  graphics::Rect thumbRect(const graphics::Rect& bounds, const graphics::Rect& track, double value) const;
  // The thumb view (for the display layer, which splits the track where it is on screen).
  const ImageViewPtr& thumbView() const { return thumb_; }

  graphics::Size intrinsicContentSize() const override;
  std::type_index contentType() const override { return typeid(Slider); }
  void layoutSubviews() override;
  // Called by the event dispatcher on the main thread; moves the thumb to a touch on the track.
  void touchesBegan(const TouchSet& touches) override;

 protected:
  bool beginTracking(const Touch& touch) override;
  bool continueTracking(const Touch& touch) override;
  void endTracking(const Touch& touch) override;
  void cancelTracking() override;
  void stateDidChange() override;

 private:
  using ImageTable = std::map<ControlState, graphics::Image>;
  static std::optional<graphics::Image> lookUp(const ImageTable& table, ControlState state);
  graphics::Size thumbSize() const;
  double fraction(double value) const;
  // Follows the finger; returns whether the value changed.
  bool trackTo(const Touch& touch);
  void updateThumb(bool animated);

  double value_ = 0;
  double minimumValue_ = 0;
  double maximumValue_ = 1;
  bool continuous_ = true;
  std::optional<graphics::Color> minimumTrackTintColor_;
  std::optional<graphics::Color> maximumTrackTintColor_;
  std::optional<graphics::Color> thumbTintColor_;
  ImageTable thumbImages_;
  ImageTable minimumTrackImages_;
  ImageTable maximumTrackImages_;
  ImageViewPtr thumb_;
  // Where on the thumb the finger took it, so that the thumb does not jump under the finger.
  double grabOffset_ = 0;
  // Where (x in the slider) the finger took the thumb; absent after a touch on the track.
  std::optional<double> grabX_;
  double valueAtTouchDown_ = 0;
  // Set by beginTracking for a touch on the track, taken by touchesBegan once touchDown is sent.
  bool jumpPending_ = false;
};

using SliderPtr = std::shared_ptr<Slider>;

}  // namespace ui
