/*
 * Stores a button's state and reports changes through one optional callback; setEnabled stays
 * silent when nothing changes, while setTitleTextColor reports on every call.
 */
#include "platform/ui/AlertAction.h"

#include <utility>

namespace ui {

AlertAction::AlertAction(std::optional<std::string> title, AlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

void AlertAction::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

void AlertAction::setTitleTextColor(std::optional<graphics::Color> color) {
  titleTextColor_ = color;
  changed();
}

void AlertAction::changed() {
  if (changed_) changed_();
}

}  // namespace ui
