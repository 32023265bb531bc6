#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

void TextView::setText(std::string text) {
  text_ = AttributedString(std::move(text));
  cursor_ = text_.string().size();
  setNeedsDisplay();
}

void TextView::setAttributedText(AttributedString text) {
  text_ = std::move(text);
  cursor_ = text_.string().size();
  setNeedsDisplay();
}

void TextView::textStyleChanged(TextStyleChange) {
  setNeedsDisplay();
}

void TextView::setEditable(bool editable) {
  editable_ = editable;
  if (!editable && isFirstResponder()) resignFirstResponder();
}

void TextView::setTextContainerInset(const EdgeInsets& inset) {
  inset_ = inset;
  setNeedsDisplay();
}

TextLayout TextView::layoutFor(double width) const {
  return layoutFor(text_, width);
}

TextLayout TextView::layoutFor(const AttributedString& text, double width) const {
  return TextLayout(text, font(), textColor(), {width, 0, LineBreakMode::wordWrap, textAlignment()});
}

TextView::DrawnText TextView::drawnText() const {
  const graphics::Rect box = inset_.inset(bounds());
  // An input method's composition shows at the cursor, which stays after it.
  AttributedString shown = text_;
  if (!marked_.empty()) shown.replace(cursor_, 0, marked_);
  DrawnText drawn{layoutFor(shown, box.size.width), box.origin, std::nullopt};
  if (editing_) {
    const auto caret = drawn.layout.caret(cursor_ + marked_.size());
    double x = box.origin.x;
    double y = box.origin.y;
    double height = graphics::TextMeasurer::current()->measure({}, font()).height;
    if (caret) {
      const auto& line = drawn.layout.lines()[caret->line];
      x += caret->x;
      y += line.y;
      height = line.height;
    } else if (textAlignment() == TextAlignment::center) {
      x += box.size.width / 2;
    } else if (textAlignment() == TextAlignment::right) {
      x += box.size.width - 2;
    }
    drawn.cursor = graphics::Rect{{x, y}, {2, height}};
  }
  return drawn;
}

graphics::Size TextView::sizeThatFits(graphics::Size size) const {
  const double width = size.width > 0 ? std::max(size.width - inset_.left - inset_.right, 0.0) : TextLayout::unbounded;
  const graphics::Size text = layoutFor(width).size();
  return {std::ceil(text.width + inset_.left + inset_.right - 1e-9),
          std::ceil(text.height + inset_.top + inset_.bottom - 1e-9)};
}

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
  return View::becomeFirstResponder();
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
  return View::resignFirstResponder();
}

void TextView::firstResponderDidChange() {
  ViewPtr keep = sharedView();
  if (isFirstResponder() && !editing_) {
    editing_ = true;
    cursor_ = text_.string().size();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
  } else if (!isFirstResponder() && editing_) {
    editing_ = false;
    marked_.clear();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
  }
}

void TextView::replace(TextRange range, const std::string& replacement) {
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textViewShouldChangeText(*this, range, replacement)) return;
  text_.replace(range.location, range.length, replacement);
  cursor_ = range.location + replacement.size();
  setNeedsDisplay();
  if (auto d = delegate()) d->textViewDidChange(*this);
  foundation::NotificationCenter::defaultCenter().post(textDidChangeNotification, keep);
}

void TextView::insertText(const std::string& text) {
  if (!editing_) return;
  // Composed text takes the place of the composition.
  if (!marked_.empty()) {
    marked_.clear();
    setNeedsDisplay();
  }
  if (text.empty()) return;
  replace({cursor_, 0}, text);
}

void TextView::deleteBackward() {
  if (!editing_ || cursor_ == 0) return;
  const std::size_t previous = utf8::advance(text_.string(), cursor_, -1);
  replace({previous, cursor_ - previous}, {});
}

void TextView::returnKey() {
  insertText("\n");
}

void TextView::copy() {
  if (!editing_ || text_.string().empty()) return;
  Pasteboard::general().setString(text_.string());
}

void TextView::paste() {
  if (!editing_) return;
  if (auto text = Pasteboard::general().string()) insertText(*text);
}

void TextView::setMarkedText(const std::string& text) {
  if (!editing_) return;
  marked_ = text;
  setNeedsDisplay();
}

void TextView::moveCursor(int characters) {
  cursor_ = utf8::advance(text_.string(), cursor_, characters);
  setNeedsDisplay();
}

void TextView::touchesBegan(const TouchSet& touches) {
  if (!editable_ && !selectable_) View::touchesBegan(touches);
}

void TextView::touchesMoved(const TouchSet& touches) {
  if (!editable_ && !selectable_) View::touchesMoved(touches);
}

void TextView::touchesEnded(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesEnded(touches);
  if (!editable_ || touches.empty()) return;
  if (pointInside(touches.front()->locationIn(this))) becomeFirstResponder();
}

void TextView::touchesCancelled(const TouchSet& touches) {
  if (!editable_ && !selectable_) View::touchesCancelled(touches);
}

}  // namespace ui
