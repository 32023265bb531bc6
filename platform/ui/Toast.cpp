/*
 * Sizes a box around up to two labels, shows it over a view and takes it away again. setTitle
 * measures the text and shrinks the box to it, so it has to run before present, which places the
 * box by that size. From there control passes along a chain of callbacks: the fade in ends and
 * starts the timer, the timer calls dismiss, and the end of the fade out calls gone. The flags
 * hiding_ and gone_ let a dismissal cut into this chain at any point without a later callback
 * acting twice.
 */
#include "platform/ui/Toast.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/AttributedString.h"

namespace ui {

namespace {

constexpr graphics::Color kWhite{1, 1, 1, 1};

// The limit a side of the box sets on the text: none for a side not known yet.
double roomFor(double side) {
  // A side of 320 gives the text 256. The 0 for an unknown side is what stringSize reads as no
  // limit.
  return side > 0 ? side * Toast::maximumTextFraction : 0;
}

}  // namespace

Toast::Toast(const graphics::Rect& frame) : View(frame) {
  setBackgroundColor(boxColor);
  setCornerRadius(boxCornerRadius);
  setShadowColor(shadowColour);
  setShadowOffset(shadowOffsetSize);
  setShadowRadius(shadowBlurRadius);
  setShadowOpacity(shadowAlpha);
  setUserInteractionEnabled(false);
  setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleRightMargin |
                      AutoresizingMask::flexibleTopMargin | AutoresizingMask::flexibleBottomMargin);
}

Toast::~Toast() {
  if (timer_) timer_->cancel();
}

graphics::Size Toast::stringSize(const std::string& text, const graphics::Font& font, graphics::Size constraint,
                                 LineBreakMode lineBreakMode) {
  TextLayout::Options options;
  if (constraint.width > 0) options.width = constraint.width;
  options.lineBreakMode = lineBreakMode;
  const TextLayout layout(AttributedString(text), font, kWhite, options);
  double width = 0;
  double height = 0;
  for (const auto& line : layout.lines()) {
    const double bottom = line.y + line.height;
    if (constraint.height > 0 && bottom > constraint.height && height > 0) break;
    width = std::max(width, line.width);
    height = bottom;
  }
  if (constraint.width > 0) width = std::min(width, constraint.width);
  // Rounding up comes after the cap, so a width limit of 100.5 can return 101.
  return {std::ceil(width), std::ceil(height)};
}

LabelPtr Toast::makeLabel(const std::string& text, graphics::Size room) {
  auto label = Label::make();
  label->setFont(graphics::Font::boldSystem(fontSize));
  label->setTextColor(kWhite);
  label->setBackgroundColor(graphics::Color{0, 0, 0, 0});
  label->setNumberOfLines(0);
  label->setLineBreakMode(LineBreakMode::wordWrap);
  label->setTextAlignment(TextAlignment::center);
  label->setText(text);
  // The font has to be set by now, since the text is measured with it. The frame only carries the
  // measured size to setTitle, which replaces it with the final one.
  label->setFrame({{0, 0}, stringSize(text, label->font(), room, LineBreakMode::wordWrap)});
  return label;
}

void Toast::setTitle(const std::optional<std::string>& title, const std::optional<std::string>& message) {
  for (auto* label : {&titleLabel_, &messageLabel_}) {
    if (*label) (*label)->removeFromSuperview();
    label->reset();
  }
  // Read before setFrame below changes the bounds. A second call therefore measures within the box
  // the first one left.
  const graphics::Size room{roomFor(bounds().size.width), roomFor(bounds().size.height)};
  if (title && !title->empty()) titleLabel_ = makeLabel(*title, room);
  if (message && !message->empty()) messageLabel_ = makeLabel(*message, room);

  const graphics::Size titleSize = titleLabel_ ? titleLabel_->frame().size : graphics::Size{};
  const graphics::Size messageSize = messageLabel_ ? messageLabel_->frame().size : graphics::Size{};
  // The message sits below the title and its gap; each label spans the box less its padding, so
  // that centred text sits in the middle of the box.
  const double messageTop = titleLabel_ ? padding + titleSize.height + padding : padding;
  double width = minimumSide;
  double height = minimumSide;
  if (titleLabel_ || messageLabel_) {
    width = std::max(std::max(titleSize.width, messageSize.width) + 2 * padding, minimumSide);
    const double textBottom = messageLabel_ ? messageTop + messageSize.height : padding + titleSize.height;
    height = std::max(textBottom + padding, minimumSide);
  }
  setFrame({{0, 0}, {width, height}});
  if (titleLabel_) {
    titleLabel_->setFrame({{padding, padding}, {width - 2 * padding, titleSize.height}});
    addSubview(titleLabel_);
  }
  if (messageLabel_) {
    messageLabel_->setFrame({{padding, messageTop}, {width - 2 * padding, messageSize.height}});
    addSubview(messageLabel_);
  }
}

void Toast::presentToView(const ViewPtr& view, std::function<void()> completion) {
  present(view, Position::center, defaultDuration, std::move(completion));
}

ToastPtr Toast::show(const ViewPtr& view, const std::string& message, const std::optional<std::string>& title,
                     Position position, double duration, std::function<void()> completion) {
  if (!view) return nullptr;
  auto toast = Toast::make(view->bounds());
  toast->setTitle(title, message);
  toast->present(view, position, duration, std::move(completion));
  return toast;
}

void Toast::present(const ViewPtr& view, Position position, double duration, std::function<void()> completion) {
  // A toast that is already in a view keeps its completion and timer, and one that has gone cannot
  // be shown again.
  if (!view || gone_ || superview()) return;
  // Done before this toast is added, so that toastForView can only find the earlier one. The
  // earlier toast's completion runs inside this call.
  if (ToastPtr shown = toastForView(view)) shown->dismiss(false);
  completion_ = std::move(completion);
  place(*view, position);
  setAlpha(0);
  view->addSubview(sharedView());
  // The callbacks hold the toast weakly, so neither a running fade nor a waiting timer keeps it
  // alive.
  std::weak_ptr<View> weak = sharedView();
  // The stay starts once the fade in has ended, interrupted or not; by then a dismissal may have
  // begun, and the stay is skipped.
  View::animate(
      fadeDuration, {.curve = AnimationCurve::easeOut}, [this] { setAlpha(1); },
      [weak, duration](bool) {
        auto self = std::static_pointer_cast<Toast>(weak.lock());
        if (!self || self->hiding_ || self->gone_) return;
        // A negative duration counts as 0, and even then the dismissal goes through the main
        // queue.
        self->timer_ = dispatch::main().after(std::max(duration, 0.0), [weak] {
          if (auto toast = std::static_pointer_cast<Toast>(weak.lock())) toast->dismiss(true);
        });
      });
}

void Toast::hideToasts(const ViewPtr& view) {
  if (ToastPtr toast = toastForView(view)) toast->dismiss(true);
}

ToastPtr Toast::toastForView(const ViewPtr& view) {
  if (!view) return nullptr;
  for (const auto& subview : view->subviews()) {
    // A toast that is fading out is still a subview, so it is found too until gone removes it.
    if (auto toast = std::dynamic_pointer_cast<Toast>(subview)) return toast;
  }
  return nullptr;
}

void Toast::place(const View& view, Position position) {
  position_ = position;
  const graphics::Rect& b = view.bounds();
  const graphics::Size box = bounds().size;
  const EdgeInsets safe = view.safeAreaInsets();
  double centerY = b.origin.y + b.size.height / 2;
  AutoresizingMask vertical = AutoresizingMask::flexibleTopMargin | AutoresizingMask::flexibleBottomMargin;
  if (position == Position::top) {
    // With a top inset of 20 and a box 40 high, the centre is at 20 + 10 + 20 = 50 and the box's
    // top edge at 30. The one flexible margin, below, keeps that distance when the view is
    // resized.
    centerY = b.origin.y + safe.top + edgeDistance + box.height / 2;
    vertical = AutoresizingMask::flexibleBottomMargin;
  } else if (position == Position::bottom) {
    centerY = b.origin.y + b.size.height - safe.bottom - edgeDistance - box.height / 2;
    vertical = AutoresizingMask::flexibleTopMargin;
  }
  setCenter({b.origin.x + b.size.width / 2, centerY});
  setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleRightMargin | vertical);
}

void Toast::dismiss(bool animated) {
  // An immediate dismissal still gets through during a fade out. The fade's own callback then
  // reaches gone a second time and returns there.
  if (gone_ || (hiding_ && animated)) return;
  hiding_ = true;
  if (timer_) timer_->cancel();
  timer_.reset();
  // Without a superview there is nothing to fade. This also marks a toast that was never shown as
  // gone, so present will refuse it.
  if (!animated || !superview()) {
    gone();
    return;
  }
  std::weak_ptr<View> weak = sharedView();
  View::animate(
      fadeDuration, {.curve = AnimationCurve::easeIn}, [this] { setAlpha(0); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<Toast>(weak.lock())) self->gone();
      });
}

void Toast::gone() {
  if (gone_) return;
  gone_ = true;
  // The superview may hold the last reference, so this one keeps the object alive until the
  // completion has returned.
  ViewPtr keep = sharedView();
  removeFromSuperview();
  // Runs after the removal, so a completion that shows a new toast on the same view does not find
  // this one there.
  if (auto completion = std::move(completion_)) completion();
}

}  // namespace ui
