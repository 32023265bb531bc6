#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

namespace {

constexpr std::string_view kBullet = "•";
// Space above and below the text inside a border, and right of the clear button.
constexpr double kVerticalPadding = 5;
constexpr double kClearButtonGap = 4;

double lineHeight(const graphics::Font& font) {
  return graphics::TextMeasurer::current()->measure({}, font).height;
}

// Where a line of `width` starts in a box by the alignment.
double aligned(TextAlignment alignment, double left, double boxWidth, double width) {
  if (alignment == TextAlignment::center) return left + (boxWidth - width) / 2;
  if (alignment == TextAlignment::right) return left + boxWidth - width;
  return left;
}

}  // namespace

TextField::TextField(const graphics::Rect& frame) : Control(frame), clearButton_(Button::make()) {
  clearButton_->setTitle("×", ControlState::normal);
  clearButton_->titleLabel()->setFont(graphics::Font::system(15, graphics::FontWeight::bold));
  clearButton_->setBackgroundColor(graphics::Color{0.7, 0.7, 0.72, 1});
  clearButton_->setCornerRadius(clearButtonSize / 2);
  clearButton_->setFrame({{0, 0}, {clearButtonSize, clearButtonSize}});
  clearButton_->setHidden(true);
  // The button lives as long as the field and no longer: a raw `this` is safe here.
  clearButton_->addTarget(this, ControlEvent::touchUpInside, [this] { clearTapped(); });
  addSubview(clearButton_);
}

void TextField::setText(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
  overlaysChanged();
  invalidateIntrinsicContentSize();
}

void TextField::setPlaceholder(std::string placeholder) {
  TextAttributes grey;
  grey.foregroundColor = placeholderColor;
  placeholder_ = AttributedString(std::move(placeholder), grey);
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void TextField::setAttributedPlaceholder(AttributedString placeholder) {
  placeholder_ = std::move(placeholder);
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void TextField::textStyleChanged(TextStyleChange change) {
  if (change == TextStyleChange::size) invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style) {
  borderStyle_ = style;
  invalidateIntrinsicContentSize();
  setNeedsLayout();
  setNeedsDisplay();
}

void TextField::setBackground(std::optional<graphics::Image> image) {
  background_ = std::move(image);
  setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
  secure_ = secure;
  setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode) {
  clearButtonMode_ = mode;
  overlaysChanged();
}

void TextField::setLeftView(ViewPtr view) {
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(view);
  if (leftView_) addSubview(leftView_);
  overlaysChanged();
}

void TextField::setLeftViewMode(TextFieldViewMode mode) {
  leftViewMode_ = mode;
  overlaysChanged();
}

void TextField::setRightView(ViewPtr view) {
  if (rightView_) rightView_->removeFromSuperview();
  rightView_ = std::move(view);
  if (rightView_) addSubview(rightView_);
  overlaysChanged();
}

void TextField::setRightViewMode(TextFieldViewMode mode) {
  rightViewMode_ = mode;
  overlaysChanged();
}

bool TextField::shows(TextFieldViewMode mode) const {
  switch (mode) {
    case TextFieldViewMode::never:
      return false;
    case TextFieldViewMode::whileEditing:
      return editing_;
    case TextFieldViewMode::unlessEditing:
      return !editing_;
    case TextFieldViewMode::always:
      return true;
  }
  return false;
}

void TextField::overlaysChanged() {
  clearButton_->setHidden(text_.empty() || !shows(clearButtonMode_));
  if (leftView_) leftView_->setHidden(!shows(leftViewMode_));
  if (rightView_) rightView_->setHidden(!shows(rightViewMode_));
  setNeedsLayout();
  setNeedsDisplay();
}

graphics::Rect TextField::textRect() const {
  const graphics::Rect& b = bounds();
  double left = b.origin.x;
  double right = b.origin.x + b.size.width;
  if (leftView_ && !leftView_->isHidden()) left += leftView_->bounds().size.width;
  if (rightView_ && !rightView_->isHidden()) right -= rightView_->bounds().size.width;
  if (!clearButton_->isHidden()) right -= clearButtonSize + kClearButtonGap;
  const double padding = borderStyle_ == TextBorderStyle::none ? 0 : borderPadding;
  return {{left + padding, b.origin.y}, {std::max(right - left - 2 * padding, 0.0), b.size.height}};
}

void TextField::layoutSubviews() {
  Control::layoutSubviews();
  const graphics::Rect& b = bounds();
  const double middle = b.origin.y + b.size.height / 2;
  double right = b.origin.x + b.size.width;
  auto placeAt = [&](View& view, double x) {
    const graphics::Size size = view.bounds().size;
    view.setFrame({{x, middle - size.height / 2}, size});
  };
  if (leftView_ && !leftView_->isHidden()) placeAt(*leftView_, b.origin.x);
  if (rightView_ && !rightView_->isHidden()) {
    right -= rightView_->bounds().size.width;
    placeAt(*rightView_, right);
  }
  placeAt(*clearButton_, right - kClearButtonGap - clearButtonSize);
}

TextField::DrawnText TextField::drawnText() const {
  const graphics::Rect rect = textRect();
  DrawnText drawn;
  std::size_t shownCursor = cursor_;
  // An input method's composition shows at the cursor, which stays after it.
  std::string shown = text_;
  if (!marked_.empty() && !secure_) {
    shown.insert(cursor_, marked_);
    shownCursor += marked_.size();
  }
  if (shown.empty()) {
    drawn.isPlaceholder = !placeholder_.empty();
    drawn.layout = TextLayout(placeholder_, font(), placeholderColor, {TextLayout::unbounded, 1, LineBreakMode::clip});
  } else if (secure_) {
    std::string bullets;
    for (std::size_t i = utf8::codePointCount(text_); i > 0; --i) bullets += kBullet;
    shownCursor = utf8::codePointCount(std::string_view(text_).substr(0, cursor_)) * kBullet.size();
    drawn.layout = TextLayout(AttributedString(std::move(bullets)), font(), textColor(),
                              {TextLayout::unbounded, 1, LineBreakMode::clip});
  } else {
    drawn.layout =
        TextLayout(AttributedString(shown), font(), textColor(), {TextLayout::unbounded, 1, LineBreakMode::clip});
  }
  const double width = drawn.layout.size().width;
  const double height = drawn.layout.lines().empty() ? lineHeight(font()) : drawn.layout.size().height;
  double x = aligned(textAlignment(), rect.origin.x, rect.size.width, width);
  double caretX = 0;
  if (editing_ && !shown.empty()) {
    if (auto caret = drawn.layout.caret(shownCursor)) caretX = caret->x;
  }
  if (width > rect.size.width) {
    // Too long to show whole: the start shows, or while editing the part up to the cursor.
    x = rect.origin.x - (editing_ ? std::max(0.0, caretX + 2 - rect.size.width) : 0.0);
  }
  drawn.origin = {x, rect.origin.y + (rect.size.height - height) / 2};
  if (editing_) {
    const double barX = shown.empty() ? aligned(textAlignment(), rect.origin.x, rect.size.width, 0) : x + caretX;
    drawn.cursor = graphics::Rect{{std::min(barX, rect.origin.x + rect.size.width - 2), drawn.origin.y}, {2, height}};
  }
  return drawn;
}

graphics::Size TextField::intrinsicContentSize() const {
  const double textWidth = TextLayout(AttributedString(text_), font(), textColor(), {}).size().width;
  const double placeholderWidth = TextLayout(placeholder_, font(), placeholderColor, {}).size().width;
  const bool bordered = borderStyle_ != TextBorderStyle::none;
  double width = std::max(textWidth, placeholderWidth) + (bordered ? 2 * borderPadding : 0);
  if (leftView_ && !leftView_->isHidden()) width += leftView_->bounds().size.width;
  if (rightView_ && !rightView_->isHidden()) width += rightView_->bounds().size.width;
  const double height = lineHeight(font()) + (bordered ? 2 * kVerticalPadding : 0);
  return {std::ceil(width - 1e-9), std::ceil(height - 1e-9)};
}

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  return Control::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
  return Control::resignFirstResponder();
}

void TextField::firstResponderDidChange() {
  // A delegate or an action may drop the last reference to the field.
  ViewPtr keep = sharedView();
  if (isFirstResponder() && !editing_) {
    editing_ = true;
    if (clearsOnBeginEditing_) text_.clear();
    cursor_ = text_.size();
    overlaysChanged();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEvent::editingDidBegin);
  } else if (!isFirstResponder() && editing_) {
    editing_ = false;
    marked_.clear();
    overlaysChanged();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActions(ControlEvent::editingDidEnd);
  }
}

void TextField::stateDidChange() {
  if (!isEnabled() && isFirstResponder()) resignFirstResponder();
  setNeedsDisplay();
}

void TextField::touchesEnded(const TouchSet& touches) {
  const bool wasTracking = isTracking();
  ViewPtr keep = sharedView();
  Control::touchesEnded(touches);
  if (wasTracking && !isTracking() && isTouchInside() && isEnabled()) becomeFirstResponder();
}

void TextField::replace(TextRange range, const std::string& replacement) {
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textFieldShouldChangeCharacters(*this, range, replacement)) return;
  text_.replace(range.location, range.length, replacement);
  cursor_ = range.location + replacement.size();
  overlaysChanged();
  invalidateIntrinsicContentSize();
  sendActions(ControlEvent::editingChanged);
  postTextDidChange();
}

void TextField::postTextDidChange() {
  foundation::NotificationCenter::defaultCenter().post(textDidChangeNotification, sharedView());
}

void TextField::insertText(const std::string& text) {
  if (!editing_) return;
  // Composed text takes the place of the composition.
  if (!marked_.empty()) {
    marked_.clear();
    setNeedsDisplay();
  }
  // One line: line breaks typed or pasted are dropped.
  std::string filtered = text;
  std::erase_if(filtered, [](char c) { return c == '\n' || c == '\r'; });
  if (filtered.empty()) return;
  replace({cursor_, 0}, filtered);
}

void TextField::deleteBackward() {
  if (!editing_ || cursor_ == 0) return;
  const std::size_t previous = utf8::advance(text_, cursor_, -1);
  replace({previous, cursor_ - previous}, {});
}

void TextField::returnKey() {
  if (!editing_) return;
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) return;
  const bool ends = hasActions(ControlEvent::editingDidEndOnExit);
  sendActions(ControlEvent::editingDidEndOnExit);
  if (ends) resignFirstResponder();
}

void TextField::moveCursor(int characters) {
  cursor_ = utf8::advance(text_, cursor_, characters);
  setNeedsDisplay();
}

void TextField::copy() {
  // A password never leaves its field.
  if (!editing_ || secure_ || text_.empty()) return;
  Pasteboard::general().setString(text_);
}

void TextField::paste() {
  if (!editing_) return;
  if (auto text = Pasteboard::general().string()) insertText(*text);
}

void TextField::setMarkedText(const std::string& text) {
  if (!editing_) return;
  std::string filtered = text;
  std::erase_if(filtered, [](char c) { return c == '\n' || c == '\r'; });
  marked_ = std::move(filtered);
  setNeedsDisplay();
}

void TextField::clearTapped() {
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
  if (text_.empty()) return;
  text_.clear();
  cursor_ = 0;
  overlaysChanged();
  invalidateIntrinsicContentSize();
  sendActions(ControlEvent::editingChanged);
  postTextDidChange();
}

}  // namespace ui
