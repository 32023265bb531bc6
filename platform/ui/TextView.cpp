/*
 * Shows, edits and scrolls wrapped text. drawnText() lays the text out anew from the present text,
 * style, bounds and scroll offset, and hit testing, cursor moves and scrolling to the cursor work
 * from its result. A composition is inserted at the caret in a copy of the text, so indexAt maps
 * places in the drawn text back to text_. Touches become text positions for the pointer functions,
 * a finished press may make the view first responder, and firstResponderDidChange then starts or
 * ends editing.
 */
#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"

namespace ui {

void TextView::setText(std::string text) {
  setAttributedText(AttributedString(std::move(text)));
}

void TextView::setAttributedText(AttributedString text) {
  text_ = std::move(text);
  textWasSet();
  // Comes after textWasSet(), so a new text starts at its top even if that call scrolled.
  offset_ = 0;
  setNeedsDisplay();
}

// Both kinds of change need only a repaint here, as the next drawnText() measures with the new
// style anyway.
void TextView::textStyleChanged(TextStyleChange) {
  setNeedsDisplay();
}

void TextView::setEditable(bool editable) {
  editable_ = editable;
  // editable_ is already stored, so code that runs while the view resigns sees the new value.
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
  // A line limit of 0 lets the text grow downwards without being truncated; what exceeds the view
  // is reached by scrolling.
  return TextLayout(text, font(), textColor(), {width, 0, LineBreakMode::wordWrap, textAlignment()});
}

TextView::DrawnText TextView::drawnText() const {
  graphics::Rect box = inset_.inset(bounds());
  box.origin.y -= contentOffset().y;
  // An input method's composition shows at the cursor, which stays after it.
  AttributedString shown = text_;
  if (!marked_.empty()) shown.replace(selection_.caret, 0, marked_);
  DrawnText drawn{layoutFor(shown, box.size.width), box.origin, std::nullopt, {}};
  if (!editing_) return drawn;
  const TextRange selected = selection_.range();
  // The selection counts bytes of text_, which would not match the drawn text while a composition
  // stands in it, so only the cursor shows then.
  if (marked_.empty() && selected.length > 0) {
    const auto& lines = drawn.layout.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& line = lines[i];
      const bool last = i + 1 == lines.size();
      // The line's own bytes run up to where the next line begins (its break or spaces included).
      const std::size_t limit = last ? text_.string().size() + 1 : lines[i + 1].begin;
      // With "ab\ncd" and only the line break selected (bytes 2 to 3), the first line passes and
      // shows a strip 4 wide at its end. The second begins at 3, where the selection ends, and is
      // skipped.
      if (selected.end() <= line.begin || selected.location >= limit) continue;
      const double from = drawn.layout.caretX(i, std::max(selected.location, line.begin));
      // A selection that goes on past the line shows to the line's end and a little further, as
      // its break or wrapping space is selected too.
      const bool goesOn = selected.end() > line.end;
      const double to = goesOn ? line.x + line.width + (last ? 0 : 4) : drawn.layout.caretX(i, selected.end());
      if (to > from)
        drawn.selection.push_back({{box.origin.x + from, box.origin.y + line.y}, {to - from, line.height}});
    }
    return drawn;
  }
  const auto caret = drawn.layout.caret(selection_.caret + marked_.size());
  double x = box.origin.x;
  double y = box.origin.y;
  // Stands in when there are no lines, so an empty view still shows a cursor as high as its font.
  double height = graphics::TextMeasurer::current()->measure({}, font()).height;
  if (caret) {
    const auto& line = drawn.layout.lines()[caret->line];
    x += caret->x;
    y += line.y;
    height = line.height;
  } else if (textAlignment() == TextAlignment::center) {
    x += box.size.width / 2;
  } else if (textAlignment() == TextAlignment::right) {
    // Leaves room for the cursor's own width of 2 inside the box.
    x += box.size.width - 2;
  }
  drawn.cursor = graphics::Rect{{x, y}, {2, height}};
  return drawn;
}

std::size_t TextView::indexAt(graphics::Point point) const {
  const DrawnText drawn = drawnText();
  std::size_t index = drawn.layout.index({point.x - drawn.origin.x, point.y - drawn.origin.y});
  // A place inside the composition is the cursor, where it stands.
  if (!marked_.empty() && index > selection_.caret) {
    // With the caret at 5 and a composition of 3 bytes, drawn indexes 6 to 8 become 5, and 10
    // becomes 7.
    index = index <= selection_.caret + marked_.size() ? selection_.caret : index - marked_.size();
  }
  return std::min(index, text_.string().size());
}

graphics::Point TextView::contentOffset() const {
  // Clamped when read as well, because the text or the bounds may have shrunk since offset_ was
  // stored.
  return {0, std::clamp(offset_, 0.0, maximumOffset())};
}

void TextView::setContentOffset(graphics::Point offset) {
  const double clamped = std::clamp(offset.y, 0.0, maximumOffset());
  if (clamped == offset_) return;
  offset_ = clamped;
  setNeedsDisplay();
}

graphics::Size TextView::contentSize() const {
  // Without a width the bounds count as unbounded in sizeThatFits, so the text does not wrap.
  return sizeThatFits({bounds().size.width, 0});
}

double TextView::maximumOffset() const {
  // Measures the whole text on each call, and contentOffset() goes through here, so keep its
  // result in a local where it is needed more than once.
  return std::max(0.0, contentSize().height - bounds().size.height);
}

void TextView::scrollToCursor() {
  const DrawnText drawn = drawnText();
  const std::size_t caret = selection_.caret + (marked_.empty() ? 0 : marked_.size());
  const auto at = drawn.layout.caret(caret);
  if (!at) return;
  const auto& line = drawn.layout.lines()[at->line];
  // The line's place in the content, its insets kept in sight with it at the text's ends.
  const double offset = contentOffset().y;
  // The drawn origin already has the scroll offset taken off; adding it back gives a place in the
  // content, which scrolling does not change.
  const double top = drawn.origin.y + offset + line.y - (at->line == 0 ? inset_.top : 0);
  const bool last = at->line + 1 == drawn.layout.lines().size();
  const double bottom = drawn.origin.y + offset + line.y + line.height + (last ? inset_.bottom : 0);
  const double height = bounds().size.height;
  double wanted = offset;
  if (bottom > offset + height) wanted = bottom - height;
  // Tested after the bottom so that the top wins when a line is taller than the view. In a height
  // of 100, a line from 50 to 200 first asks for 100 and then settles at 50.
  if (top < wanted) wanted = top;
  setContentOffset({0, wanted});
}

void TextView::scrollWheel(graphics::Point location, graphics::Point delta) {
  const double offset = contentOffset().y;
  const double highest = maximumOffset();
  // The text takes what it can move; the rest goes on to the views around it.
  const bool takes = delta.y > 0 ? offset < highest : delta.y < 0 && offset > 0;
  graphics::Point rest = delta;
  if (takes) {
    setContentOffset({0, offset + delta.y});
    // The vertical part counts as used up even if the end stops it early: at 95 of 100, a delta of
    // 20 moves the text by 5 and passes nothing on.
    rest.y = 0;
  }
  if (rest.x != 0 || rest.y != 0) View::scrollWheel(location, rest);
}

graphics::Size TextView::sizeThatFits(graphics::Size size) const {
  // An inset wider than the given size leaves a width of 0, not a negative one, which the layout
  // would take as unbounded.
  const double width = size.width > 0 ? std::max(size.width - inset_.left - inset_.right, 0.0) : TextLayout::unbounded;
  const graphics::Size text = layoutFor(width).size();
  // The small subtraction keeps rounding noise from adding a whole point: 40.0000000001 stays 40.
  return {std::ceil(text.width + inset_.left + inset_.right - 1e-9),
          std::ceil(text.height + inset_.top + inset_.bottom - 1e-9)};
}

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // Asked only once the view is able to take the focus and does not have it yet; without a
  // delegate the answer is yes.
  if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
  return View::becomeFirstResponder();
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
  return View::resignFirstResponder();
}

void TextView::firstResponderDidChange() {
  // Holds the view until the function returns, as the delegate may let go of its last other owner.
  ViewPtr keep = sharedView();
  // The focus is compared with editing_, so a call that finds the two in agreement tells the
  // delegate nothing.
  if (isFirstResponder() && !editing_) {
    setEditing(true);
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
  } else if (!isFirstResponder() && editing_) {
    setEditing(false);
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
  }
}

bool TextView::shouldReplace(TextRange range, const std::string& replacement) {
  auto d = delegate();
  return !d || d->textViewShouldChangeText(*this, range, replacement);
}

// Changes the text alone: asking through shouldReplace and announcing through textEdited are left
// to the caller.
void TextView::replaceText(TextRange range, const std::string& replacement) {
  text_.replace(range.location, range.length, replacement);
}

void TextView::textEdited() {
  ViewPtr keep = sharedView();
  // The delegate hears of the edit before the notification's observers do.
  if (auto d = delegate()) d->textViewDidChange(*this);
  foundation::NotificationCenter::defaultCenter().post(textDidChangeNotification, keep);
}

void TextView::selectionChanged() {
  setNeedsDisplay();
  // Outside editing a changed selection leaves the scroll position alone.
  if (editing_) scrollToCursor();
}

void TextView::returnKey() {
  insertText("\n");
}

void TextView::moveToLineEdge(bool end, bool selecting) {
  // The line as shown: a wrapped line ends before the spaces it broke at.
  const DrawnText drawn = drawnText();
  std::size_t caret = selection_.caret;
  if (const auto at = drawn.layout.caret(selection_.caret)) {
    const auto& lines = drawn.layout.lines();
    const auto& line = lines[at->line];
    if (!end) {
      caret = line.begin;
    } else {
      // A point just right of the line at half its height makes index() apply its own rule for the
      // line's end.
      caret = drawn.layout.index({line.x + line.width + 1, line.y + line.height / 2});
    }
  }
  select({selecting ? selection_.anchor : caret, caret});
}

void TextView::moveLines(int lines, bool selecting) {
  const DrawnText drawn = drawnText();
  const auto at = drawn.layout.caret(selection_.caret);
  if (!at || lines == 0) return;
  const auto& all = drawn.layout.lines();
  // Signed, so that going up from the first line gives -1 instead of wrapping round.
  const long target = long(at->line) + lines;
  std::size_t caret = 0;
  if (target < 0) {
    caret = 0;
  } else if (target >= long(all.size())) {
    caret = text_.string().size();
  } else {
    const auto& line = all[std::size_t(target)];
    // Uses the caret's present x, so after passing a short line the cursor goes on from that
    // line's end, not from its earlier column.
    caret = drawn.layout.index({at->x, line.y + line.height / 2});
  }
  select({selecting ? selection_.anchor : caret, caret});
}

void TextView::touchesBegan(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesBegan(touches);
  // One touch is followed at a time; pressed_ holds it, and the later handlers ignore the others.
  if (!editable_ || pressed_ || touches.empty()) return;
  pressed_ = touches.front();
  pointerPressed(indexAt(pressed_->locationIn(this)), pressed_->tapCount, true);
}

void TextView::touchesMoved(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesMoved(touches);
  if (!isFollowingPointer() || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  const graphics::Point location = pressed_->locationIn(this);
  pointerMoved(indexAt(location));
  pointerBeyondEdge(location.y < 0 || location.y > bounds().size.height);
}

void TextView::draggedBeyondEdge() {
  if (!pressed_) return;
  ViewPtr keep = sharedView();
  // A line beyond the edge at most, whatever the pointer's distance: the cursor goes one line
  // further each time and its line scrolls into sight.
  graphics::Point location = pressed_->locationIn(this);
  const double line = graphics::TextMeasurer::current()->measure({}, font()).height;
  // Half a line past the edge lands on the neighbouring line: with lines of 20 in a height of 100,
  // y stays between -10 and 110.
  location.y = std::clamp(location.y, -line / 2, bounds().size.height + line / 2);
  pointerMoved(indexAt(location));
}

void TextView::touchesEnded(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesEnded(touches);
  if (!pressed_ || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  // Cleared before anything else is called, so code run from here on finds no press under way.
  const TouchPtr touch = std::exchange(pressed_, nullptr);
  const std::optional<TextSelection> pointed = pointerReleased();
  if (!editable_) return;
  // A drag that selected text and ended beside the view still edits what it selected.
  const bool selected = pointed && !pointed->empty();
  // Letting go outside the view gives up a plain click.
  if (!pointInside(touch->locationIn(this)) && !selected) return;
  ViewPtr keep = sharedView();
  // Kept for comparison, as becoming first responder calls the delegate, which may set another
  // text that the pointed positions do not match.
  const std::string before = text_.string();
  if (!becomeFirstResponder()) return;
  // A delegate that set another text as editing began (a hint taken away) placed its own cursor.
  if (pointed && text_.string() == before) select(*pointed);
}

void TextView::touchesCancelled(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesCancelled(touches);
  if (!pressed_ || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  // Unlike a finished touch, a cancelled one does not go on to start editing.
  pressed_.reset();
  pointerCancelled();
}

}  // namespace ui
