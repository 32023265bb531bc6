/*
 * Keeps one line of UTF-8 text, works out where it and its cursor are drawn, and turns presses and
 * keys into selections and edits. Edits run through the shared editor, which calls back into
 * shouldReplace, replaceText and textEdited; the last of these refreshes the overlays and sends
 * the events. drawnText rebuilds the layout and scroll from the text, selection, composition and
 * editing flag, and indexAt runs it backwards, so hit testing agrees with what is shown. The
 * overlays' hidden flags are shared state: overlaysChanged sets them, and textRect, layoutSubviews
 * and the intrinsic size read them, so it has to run after a change to the text or to editing.
 */
#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"

namespace ui {

namespace {

// Three bytes in UTF-8, so offsets into a bullet string are multiples of three; drawnText and
// indexAt convert with kBullet.size().
constexpr std::string_view kBullet = "•";
// Space above and below the text inside a border, and right of the clear button.
constexpr double kVerticalPadding = 5;
constexpr double kClearButtonGap = 4;

// Measures an empty string, so the height depends on the font and not on the text.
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
  // Half the side as the radius makes the square button a circle: 19 / 2 = 9.5.
  clearButton_->setCornerRadius(clearButtonSize / 2);
  clearButton_->setFrame({{0, 0}, {clearButtonSize, clearButtonSize}});
  // Starts hidden because the text is empty; overlaysChanged decides from then on.
  clearButton_->setHidden(true);
  // The button lives as long as the field and no longer: a raw `this` is safe here.
  clearButton_->addTarget(this, ControlEvent::touchUpInside, [this] { clearTapped(); });
  addSubview(clearButton_);
}

void TextField::setText(std::string text) {
  text_ = std::move(text);
  // Has to follow the assignment, since the cursor goes to the end of the new text.
  textWasSet();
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
  // Other style changes leave the measured size alone and need only a redraw.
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
  // The old view leaves the field before the pointer is replaced, otherwise it would stay on as a
  // subview. A null view just removes the old one.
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
  // Text is required whatever the mode, so even `always` hides the button in an empty field.
  clearButton_->setHidden(text_.empty() || !shows(clearButtonMode_));
  if (leftView_) leftView_->setHidden(!shows(leftViewMode_));
  if (rightView_) rightView_->setHidden(!shows(rightViewMode_));
  // Hiding one overlay can move another and widen the text's rectangle, so both a layout and a
  // redraw are needed.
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
  // With bounds 200 wide from 0, a left view of 20, the clear button and a border, the edges
  // become 20 and 200 - 23 = 177; the text starts at 27 and is 177 - 20 - 14 = 143 wide. A field
  // too narrow for its overlays gets width 0, not a negative one.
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
  // Placed even while hidden. The edge and gap match those textRect subtracts, so the text ends
  // before the button: 200 wide without a right view puts it at 177.
  placeAt(*clearButton_, right - kClearButtonGap - clearButtonSize);
}

TextField::DrawnText TextField::drawnText() const {
  const graphics::Rect rect = textRect();
  DrawnText drawn;
  std::size_t shownCursor = selection_.caret;
  // During a composition the selection is not highlighted; its offsets refer to the text without
  // the inserted composition.
  TextRange shownSelection = marked_.empty() ? selection_.range() : TextRange{shownCursor, 0};
  // An input method's composition shows at the cursor, which stays after it.
  std::string shown = text_;
  // A secure field leaves the composition out, so its characters are never drawn in the clear.
  if (!marked_.empty() && !secure_) {
    shown.insert(selection_.caret, marked_);
    shownCursor += marked_.size();
  }
  if (shown.empty()) {
    // An empty placeholder does not count as one. Its layout is then empty too, and the height
    // below comes from the font.
    drawn.isPlaceholder = !placeholder_.empty();
    drawn.layout = TextLayout(placeholder_, font(), placeholderColor, {TextLayout::unbounded, 1, LineBreakMode::clip});
  } else if (secure_) {
    std::string bullets;
    // One bullet for each code point, so an accent written as a separate code point gets its own;
    // bulletIndex counts the same way.
    for (std::size_t i = utf8::codePointCount(text_); i > 0; --i) bullets += kBullet;
    const auto bulletIndex = [this](std::size_t index) {
      // Turns a byte offset in the text into one in the bullets. In "aéb" with a two-byte é,
      // offset 3 lies after two code points and becomes 2 * 3 = 6.
      return utf8::codePointCount(std::string_view(text_).substr(0, index)) * kBullet.size();
    };
    shownCursor = bulletIndex(selection_.caret);
    shownSelection = {bulletIndex(shownSelection.location),
                      bulletIndex(shownSelection.end()) - bulletIndex(shownSelection.location)};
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
  if (editing_ && shownSelection.length > 0 && !drawn.isPlaceholder) {
    const double from = drawn.layout.caretX(0, shownSelection.location);
    const double to = drawn.layout.caretX(0, shownSelection.end());
    drawn.selection = graphics::Rect{{x + from, drawn.origin.y}, {to - from, height}};
  } else if (editing_) {
    // In an empty field x belongs to the placeholder, so the bar is aligned as a line of width 0:
    // in the middle of the box when centred. The min below keeps it inside the right edge.
    const double barX = shown.empty() ? aligned(textAlignment(), rect.origin.x, rect.size.width, 0) : x + caretX;
    drawn.cursor = graphics::Rect{{std::min(barX, rect.origin.x + rect.size.width - 2), drawn.origin.y}, {2, height}};
  }
  return drawn;
}

std::size_t TextField::indexAt(graphics::Point point) const {
  const DrawnText drawn = drawnText();
  // A placeholder is not text, so a press on it means offset 0.
  if (drawn.isPlaceholder || text_.empty()) return 0;
  std::size_t index = drawn.layout.index({point.x - drawn.origin.x, point.y - drawn.origin.y});
  // The reverse of bulletIndex: layout offset 6 is two bullets, and stepping two code points from
  // the start gives the text's byte offset.
  if (secure_) return utf8::advance(text_, 0, long(index / kBullet.size()));
  // A place inside the composition is the cursor, where it stands.
  if (!marked_.empty() && index > selection_.caret) {
    // With the cursor at 3 and a composition of 4 bytes, offsets 4 to 7 become 3, and 9 becomes 9
    // - 4 = 5.
    index = index <= selection_.caret + marked_.size() ? selection_.caret : index - marked_.size();
  }
  return std::min(index, text_.size());
}

graphics::Size TextField::intrinsicContentSize() const {
  const double textWidth = TextLayout(AttributedString(text_), font(), textColor(), {}).size().width;
  const double placeholderWidth = TextLayout(placeholder_, font(), placeholderColor, {}).size().width;
  const bool bordered = borderStyle_ != TextBorderStyle::none;
  double width = std::max(textWidth, placeholderWidth) + (bordered ? 2 * borderPadding : 0);
  if (leftView_ && !leftView_->isHidden()) width += leftView_->bounds().size.width;
  if (rightView_ && !rightView_->isHidden()) width += rightView_->bounds().size.width;
  const double height = lineHeight(font()) + (bordered ? 2 * kVerticalPadding : 0);
  // The small subtraction absorbs floating-point noise: 50.0000000001 stays 50 instead of rounding
  // up to 51.
  return {std::ceil(width - 1e-9), std::ceil(height - 1e-9)};
}

bool TextField::becomeFirstResponder() {
  // Already editing counts as success, and the delegate is not asked again.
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
  // Comparing with editing_ lets a repeated call pass without sending the events twice. The flag
  // and overlays are updated before the delegate and the actions run, so they see the new state.
  if (isFirstResponder() && !editing_) {
    if (clearsOnBeginEditing_) {
      text_.clear();
      // The recorded edits refer to the text just cleared and could not be undone against an empty
      // one.
      history_.clear();
    }
    setEditing(true);
    overlaysChanged();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEvent::editingDidBegin);
  } else if (!isFirstResponder() && editing_) {
    setEditing(false);
    overlaysChanged();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActions(ControlEvent::editingDidEnd);
  }
}

void TextField::stateDidChange() {
  if (!isEnabled() && isFirstResponder()) resignFirstResponder();
  setNeedsDisplay();
}

bool TextField::beginTracking(const Touch& touch) {
  // Remembered because draggedBeyondEdge runs from a timer and has no touch to ask.
  pressedAt_ = touch.locationIn(this);
  pointerPressed(indexAt(pressedAt_), touch.tapCount, false);
  return true;
}

bool TextField::continueTracking(const Touch& touch) {
  track(touch.locationIn(this));
  return true;
}

void TextField::track(graphics::Point location) {
  pressedAt_ = location;
  pointerMoved(indexAt(location));
  const graphics::Rect rect = textRect();
  // Only the sides count; a pointer above or below the line does not scroll it.
  pointerBeyondEdge(location.x < rect.origin.x || location.x > rect.origin.x + rect.size.width);
}

void TextField::draggedBeyondEdge() {
  // The text shown scrolls with the cursor: the place under the still pointer is a little further
  // on at every tick.
  ViewPtr keep = sharedView();
  // Each call moves the cursor, which shifts the line in drawnText and puts a later index under
  // the same point. That shift happens only while editing.
  pointerMoved(indexAt(pressedAt_));
}

void TextField::cancelTracking() {
  pointerCancelled();
}

void TextField::touchesEnded(const TouchSet& touches) {
  // Read before the base call, which may end tracking; the check below needs both the earlier and
  // the later state.
  const bool wasTracking = isTracking();
  ViewPtr keep = sharedView();
  Control::touchesEnded(touches);
  // Taken before the early returns, so the pressed pointer is let go even when the touch begins no
  // editing.
  const std::optional<TextSelection> pointed = pointerReleased();
  if (!wasTracking || isTracking() || !isEnabled()) return;
  // A drag that selected text and ended beside the field still edits what it selected.
  const bool selected = pointed && !pointed->empty();
  if (!isTouchInside() && !selected) return;
  // The pressed offsets belong to this text. If clearing on begin turns "abc" into "", the
  // comparison below fails and they are not applied to the shorter text.
  const std::string before = text_;
  if (!becomeFirstResponder()) return;
  // A delegate that set another text as editing began placed its own cursor.
  if (pointed && text_ == before) select(*pointed);
}

bool TextField::shouldReplace(TextRange range, const std::string& replacement) {
  auto d = delegate();
  // Without a delegate, or once it is gone, the edit is allowed.
  return !d || d->textFieldShouldChangeCharacters(*this, range, replacement);
}

void TextField::replaceText(TextRange range, const std::string& replacement) {
  // Location and length are bytes, not characters; std::string throws if the location is past the
  // end.
  text_.replace(range.location, range.length, replacement);
}

void TextField::textEdited() {
  ViewPtr keep = sharedView();
  // Overlays and size come first, so actions and observers find the clear button already matching
  // the new text.
  overlaysChanged();
  invalidateIntrinsicContentSize();
  sendActions(ControlEvent::editingChanged);
  postTextDidChange();
}

void TextField::postTextDidChange() {
  foundation::NotificationCenter::defaultCenter().post(textDidChangeNotification, sharedView());
}

std::string TextField::accepted(std::string text) const {
  // One line: line breaks typed or pasted are dropped.
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

void TextField::returnKey() {
  if (!editing_) return;
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) return;
  // Read before sending, since an action may add or remove bindings while it runs.
  const bool ends = hasActions(ControlEvent::editingDidEndOnExit);
  sendActions(ControlEvent::editingDidEndOnExit);
  if (ends) resignFirstResponder();
}

void TextField::moveToLineEdge(bool end, bool selecting) {
  const std::size_t caret = end ? text_.size() : 0;
  // With one line, its edges are the text's. Without `selecting`, the anchor joins the caret and
  // the selection is empty.
  select({selecting ? selection_.anchor : caret, caret});
}

void TextField::clearTapped() {
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
  // Checked after the delegate has answered, as it may have emptied the text itself; there is then
  // no edit and no event.
  if (text_.empty()) return;
  // Skips textFieldShouldChangeCharacters, since textFieldShouldClear was the question. The kind
  // puts the clearing in the undo history.
  apply({0, text_.size()}, {}, TextUndoHistory::Kind::other);
}

}  // namespace ui
