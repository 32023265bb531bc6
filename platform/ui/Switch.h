#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Control.h"

namespace ui {

// An on/off switch of the phone's fixed size: a rounded track, filled with the on tint while on,
// and a round thumb that sits at the right end while on. A tap toggles it (with the thumb's
// move animated) and sends valueChanged before touchUpInside; setOn sends nothing. It takes the
// fixed size at its frame's origin when made, and a layout pass puts back that size (about the
// centre) after any other. Actions run on the main thread.
class Switch : public Control {
 public:
  static constexpr graphics::Size fixedSize{51, 31};
  static constexpr double thumbInset = 2;
  static constexpr double toggleDuration = 0.25;
  // The system colours: green when on, a light grey track when off.
  static constexpr graphics::Color defaultOnTintColor{0.2, 0.78, 0.35, 1};
  static constexpr graphics::Color offTrackColor{0.91, 0.91, 0.92, 1};

  Switch();
  explicit Switch(const graphics::Rect& frame);

  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  // What a tap on the switch does, for a tap that its row passes on (TableView): while enabled, it
  // toggles (animated) and sends valueChanged, then touchUpInside.
  void tap();

  const std::optional<graphics::Color>& onTintColor() const { return onTintColor_; }
  void setOnTintColor(std::optional<graphics::Color> color);
  // White unless set.
  const std::optional<graphics::Color>& thumbTintColor() const { return thumbTintColor_; }
  void setThumbTintColor(std::optional<graphics::Color> color);

  // Where the thumb sits for a state, in the bounds.
  graphics::Rect thumbRect(bool on) const;
  const ViewPtr& thumbView() const { return thumb_; }

  graphics::Size intrinsicContentSize() const override { return fixedSize; }
  std::type_index contentType() const override { return typeid(Switch); }
  void layoutSubviews() override;

 protected:
  void endTracking(const Touch& touch) override;

 private:
  void toggle();
  void keepFixedSize();
  void updateThumb(bool animated);

  bool on_ = false;
  std::optional<graphics::Color> onTintColor_;
  std::optional<graphics::Color> thumbTintColor_;
  ViewPtr thumb_;
};

using SwitchPtr = std::shared_ptr<Switch>;

}  // namespace ui
