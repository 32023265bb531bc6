#include "platform/ui/Toast.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"

namespace ui {

Toast::Toast(const std::string& message, const std::optional<std::string>& title)
    : titleLabel_(Label::make()), messageLabel_(Label::make()) {
  setBackgroundColor(boxColor);
  setCornerRadius(boxCornerRadius);
  setUserInteractionEnabled(false);
  titleLabel_->setFont(graphics::Font::boldSystem(fontSize));
  messageLabel_->setFont(graphics::Font::system(fontSize));
  for (const auto& label : {titleLabel_, messageLabel_}) {
    label->setTextColor({1, 1, 1, 1});
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::wordWrap);
    label->setTextAlignment(TextAlignment::center);
    addSubview(label);
  }
  titleLabel_->setText(title.value_or(""));
  titleLabel_->setHidden(!title || title->empty());
  messageLabel_->setText(message);
  messageLabel_->setHidden(message.empty());
}

Toast::~Toast() {
  if (timer_) timer_->cancel();
}

ToastPtr Toast::show(const ViewPtr& view, const std::string& message, const std::optional<std::string>& title,
                     Position position, double duration, std::function<void()> completion) {
  if (!view) return nullptr;
  if (ToastPtr shown = toastForView(view)) shown->hide(false);
  auto toast = std::make_shared<Toast>(message, title);
  toast->completion_ = std::move(completion);
  toast->place(*view, position);
  toast->setAlpha(0);
  view->addSubview(toast);
  View::animate(fadeDuration, [&] { toast->setAlpha(1); });
  std::weak_ptr<View> weak = toast;
  toast->timer_ = dispatch::main().after(fadeDuration + std::max(duration, 0.0), [weak] {
    if (auto self = std::static_pointer_cast<Toast>(weak.lock())) self->hide(true);
  });
  return toast;
}

void Toast::hideToasts(const ViewPtr& view) {
  if (ToastPtr toast = toastForView(view)) toast->hide(true);
}

ToastPtr Toast::toastForView(const ViewPtr& view) {
  if (!view) return nullptr;
  for (const auto& subview : view->subviews()) {
    if (auto toast = std::dynamic_pointer_cast<Toast>(subview)) return toast;
  }
  return nullptr;
}

void Toast::place(const View& view, Position position) {
  position_ = position;
  const graphics::Rect& b = view.bounds();
  const double textWidth = std::max(b.size.width * maximumWidthFraction - 2 * padding, 0.0);
  std::vector<std::pair<Label*, graphics::Size>> shown;
  double width = 0;
  for (const auto& label : {titleLabel_, messageLabel_}) {
    if (label->isHidden()) continue;
    graphics::Size size = label->sizeThatFits({textWidth, 0});
    size.width = std::min(size.width, textWidth);
    width = std::max(width, size.width);
    shown.emplace_back(label.get(), size);
  }
  double y = padding;
  for (auto& [label, size] : shown) {
    label->setFrame({{padding, y}, {width, size.height}});
    y += size.height + padding / 2;
  }
  const double height = shown.empty() ? 2 * padding : y - padding / 2 + padding;
  const graphics::Size box{width + 2 * padding, height};

  const EdgeInsets safe = view.safeAreaInsets();
  double centerY = b.origin.y + b.size.height / 2;
  AutoresizingMask vertical = AutoresizingMask::flexibleTopMargin | AutoresizingMask::flexibleBottomMargin;
  if (position == Position::top) {
    centerY = b.origin.y + safe.top + edgeDistance + box.height / 2;
    vertical = AutoresizingMask::flexibleBottomMargin;
  } else if (position == Position::bottom) {
    centerY = b.origin.y + b.size.height - safe.bottom - edgeDistance - box.height / 2;
    vertical = AutoresizingMask::flexibleTopMargin;
  }
  setBounds({{0, 0}, box});
  setCenter({b.origin.x + b.size.width / 2, centerY});
  setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleRightMargin | vertical);
}

void Toast::hide(bool animated) {
  if (gone_ || (hiding_ && animated)) return;
  hiding_ = true;
  if (timer_) timer_->cancel();
  timer_.reset();
  if (!animated) {
    gone();
    return;
  }
  std::weak_ptr<View> weak = sharedView();
  View::animate(
      fadeDuration, [this] { setAlpha(0); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<Toast>(weak.lock())) self->gone();
      });
}

void Toast::gone() {
  if (gone_) return;
  gone_ = true;
  ViewPtr keep = sharedView();
  removeFromSuperview();
  if (auto completion = std::move(completion_)) completion();
}

}  // namespace ui
