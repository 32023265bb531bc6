#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

namespace ui {

class Toast;
using ToastPtr = std::shared_ptr<Toast>;

// A short message over a view: a dark rounded box with a shadow, an optional title above an
// optional message, both bold and white, centred in the view (or at its top or bottom, inside the
// safe area). It fades in, stays for its time, fades out and leaves the view. One toast per view:
// a new one takes the place of the one shown (that one goes at once). Touches pass through it.
//
// Everything runs on the main thread, the timers on the main queue. The completion runs exactly
// once, when the toast has left its view: from the main queue after a fade, or within the call
// that replaced it or took it away at once. A dismissal before the stay is over ends it early; the
// stay's timer then does nothing.
class Toast : public View {
 public:
  enum class Position { top, center, bottom };

  static constexpr double fadeDuration = 0.4;
  // How long a toast stays at full opacity between its fades.
  static constexpr double defaultDuration = 1.0;
  // Around the text, and between title and message.
  static constexpr double padding = 10;
  // The smallest box, even without any text.
  static constexpr double minimumSide = 20;
  // From the top or bottom edge of the safe area.
  static constexpr double edgeDistance = 10;
  // Of the box's size before the text is set: the room the text is measured in.
  static constexpr double maximumTextFraction = 0.8;
  static constexpr double boxCornerRadius = 10;
  static constexpr graphics::Color boxColor{0, 0, 0, 0.8};
  static constexpr graphics::Color shadowColour{0, 0, 0, 1};
  static constexpr graphics::Size shadowOffsetSize{4, 4};
  static constexpr double shadowBlurRadius = 6;
  static constexpr double shadowAlpha = 0.8;
  static constexpr double fontSize = 16;

  // `frame` is the room the text may take (see setTitle); a toast made for a view takes the view's
  // bounds.
  explicit Toast(const graphics::Rect& frame = {});
  ~Toast() override;
  static ToastPtr make(const graphics::Rect& frame = {}) { return std::make_shared<Toast>(frame); }

  // Makes the labels for what is given (an absent or empty text gets none) and sizes the box
  // around them. The text wraps within maximumTextFraction of the box's current size; a side of 0
  // sets no limit. The box's origin becomes (0, 0).
  void setTitle(const std::optional<std::string>& title, const std::optional<std::string>& message);

  // Centres the box in `view` and shows it: a fade in, defaultDuration at full opacity, a fade
  // out. `completion` runs once the toast has left the view.
  void presentToView(const ViewPtr& view, std::function<void()> completion = {});

  // A toast for `view` with the message and title, at `position`, staying `duration` seconds.
  static ToastPtr show(const ViewPtr& view, const std::string& message,
                       const std::optional<std::string>& title = std::nullopt, Position position = Position::center,
                       double duration = defaultDuration, std::function<void()> completion = {});
  // Fades out the view's toast, if any.
  static void hideToasts(const ViewPtr& view);
  // The toast the view shows (or is fading out), if any.
  static ToastPtr toastForView(const ViewPtr& view);

  // Fades out from where the fade in has got to (or goes at once) and leaves the view; then the
  // completion runs. Again while fading out, or after it has gone, it does nothing.
  void dismiss(bool animated = true);

  // The size `text` takes in `font` when it wraps within constraint.width and keeps to the whole
  // lines that fit into constraint.height (at least one); each side rounded up to a whole point.
  // A side of 0 or less sets no limit.
  static graphics::Size stringSize(const std::string& text, const graphics::Font& font, graphics::Size constraint,
                                   LineBreakMode lineBreakMode);

  // Null without a title (message).
  const LabelPtr& titleLabel() const { return titleLabel_; }
  const LabelPtr& messageLabel() const { return messageLabel_; }
  Position position() const { return position_; }

 private:
  LabelPtr makeLabel(const std::string& text, graphics::Size room);
  void present(const ViewPtr& view, Position position, double duration, std::function<void()> completion);
  void place(const View& view, Position position);
  void gone();

  LabelPtr titleLabel_;
  LabelPtr messageLabel_;
  Position position_ = Position::center;
  std::function<void()> completion_;
  dispatch::WorkItemPtr timer_;
  bool hiding_ = false;
  bool gone_ = false;
};

}  // namespace ui
