#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"

namespace ui {

class AlertAction;
using AlertActionPtr = std::shared_ptr<AlertAction>;

// The platform's raw values.
enum class AlertActionStyle { defaultStyle = 0, cancel = 1, destructive = 2 };

// One button of an alert or action sheet. Its handler runs on the main queue once the alert
// that showed it has been dismissed (never while the alert is still on screen). Main thread only.
class AlertAction {
 public:
  using Handler = std::function<void(const AlertActionPtr& action)>;

  AlertAction(std::optional<std::string> title, AlertActionStyle style, Handler handler);
  static AlertActionPtr make(std::optional<std::string> title, AlertActionStyle style = AlertActionStyle::defaultStyle,
                             Handler handler = {}) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
  }

  const std::optional<std::string>& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  const Handler& handler() const { return handler_; }

  // A disabled action's button takes no taps. The alert showing it follows a change.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // The title's colour in place of the style's (the alert's tint, or red for destructive).
  const std::optional<graphics::Color>& titleTextColor() const { return titleTextColor_; }
  void setTitleTextColor(std::optional<graphics::Color> color);

  // The alert showing the action refreshes its button on any change; one alert at a time.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

 private:
  void changed();

  std::optional<std::string> title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
  std::optional<graphics::Color> titleTextColor_;
  std::function<void()> changed_;
};

}  // namespace ui
