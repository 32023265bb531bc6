#pragma once

#include <memory>
#include <optional>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

// A spinner: twelve spokes, the brightest one going round once a second while it animates. The
// turn is read from the main queue's clock (`phase()`), so every paint shows where it is now;
// while it animates inside a superview it asks for display a few times a second through a
// main-queue timer, and stops asking when it stops or leaves its superview. Hidden while stopped
// when hidesWhenStopped (the default), so a new indicator is hidden until it starts. Main thread
// only.
class ActivityIndicatorView : public View {
 public:
  enum class Style { whiteLarge, white, gray, medium, large };

  // Spoke steps per turn and turns per second.
  static constexpr int spokeCount = 12;
  static constexpr double turnsPerSecond = 1;
  static constexpr double smallSize = 20;
  static constexpr double largeSize = 37;

  explicit ActivityIndicatorView(Style style = Style::medium);
  ~ActivityIndicatorView() override;

  Style style() const { return style_; }
  // Keeps the centre and takes the style's size.
  void setStyle(Style style);
  // The style's colour (white, grey, dark grey) unless set.
  graphics::Color color() const;
  void setColor(std::optional<graphics::Color> color);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  // Where the turn is, from 0 (inclusive) to 1, counted from startAnimating; 0 while stopped.
  double phase() const;

  static graphics::Size sizeForStyle(Style style);
  graphics::Size intrinsicContentSize() const override { return sizeForStyle(style_); }
  std::type_index contentType() const override { return typeid(ActivityIndicatorView); }

 protected:
  void didMoveToSuperview() override;

 private:
  void updateTimer();
  void tick();

  Style style_;
  std::optional<graphics::Color> color_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
  double startTime_ = 0;
  dispatch::WorkItemPtr timer_;
};

using ActivityIndicatorViewPtr = std::shared_ptr<ActivityIndicatorView>;

}  // namespace ui
