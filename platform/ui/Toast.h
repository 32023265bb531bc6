#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

class Toast;
using ToastPtr = std::shared_ptr<Toast>;

// A short message over a view: a dark rounded box with an optional bold title above the message,
// in white, placed at the bottom, centre or top of the view (inside its safe area). It fades in,
// stays for its duration, fades out and leaves the view. One toast per view: a new one takes the
// place of the one shown (that one goes at once). Touches pass through it. Everything runs on the
// main thread, the timers on the main queue. The completion runs once, when the toast has left
// its view: from the main queue after a fade, or within the call that replaced it.
class Toast : public View {
 public:
  enum class Position { top, center, bottom };

  static constexpr double defaultDuration = 2;
  static constexpr double fadeDuration = 0.2;
  static constexpr double padding = 10;
  // From the top or bottom edge of the safe area.
  static constexpr double edgeDistance = 10;
  // Of the view's width, for the box.
  static constexpr double maximumWidthFraction = 0.8;
  static constexpr double boxCornerRadius = 10;
  static constexpr graphics::Color boxColor{0, 0, 0, 0.8};
  static constexpr double fontSize = 16;

  Toast(const std::string& message, const std::optional<std::string>& title);
  ~Toast() override;

  static ToastPtr show(const ViewPtr& view, const std::string& message,
                       const std::optional<std::string>& title = std::nullopt, Position position = Position::bottom,
                       double duration = defaultDuration, std::function<void()> completion = {});
  // Fades out the view's toast, if any.
  static void hideToasts(const ViewPtr& view);
  // The toast the view shows (or is fading out), if any.
  static ToastPtr toastForView(const ViewPtr& view);

  // Fades out (or goes at once) and leaves the view.
  void hide(bool animated = true);

  const LabelPtr& titleLabel() const { return titleLabel_; }  // hidden without a title
  const LabelPtr& messageLabel() const { return messageLabel_; }
  Position position() const { return position_; }

 private:
  // Sizes the box for a view of that width and places it.
  void place(const View& view, Position position);
  void gone();

  LabelPtr titleLabel_;
  LabelPtr messageLabel_;
  Position position_ = Position::bottom;
  std::function<void()> completion_;
  dispatch::WorkItemPtr timer_;
  bool hiding_ = false;
  bool gone_ = false;
};

}  // namespace ui
