#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

void TextView::setText(std::string text) {
  setAttributedText(AttributedString(std::move(text)));
}

void TextView::setAttributedText(AttributedString text) {
  text_ = std::move(text);
  selection_ = {text_.string().size(), text_.string().size()};
  history_.clear();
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
  if (!marked_.empty()) shown.replace(selection_.caret, 0, marked_);
  DrawnText drawn{layoutFor(shown, box.size.width), box.origin, std::nullopt, {}};
  if (!editing_) return drawn;
  const TextRange selected = selection_.range();
  if (marked_.empty() && selected.length > 0) {
    const auto& lines = drawn.layout.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& line = lines[i];
      const bool last = i + 1 == lines.size();
      // The line's own bytes run up to where the next line begins (its break or spaces included).
      const std::size_t limit = last ? text_.string().size() + 1 : lines[i + 1].begin;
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
  return drawn;
}

std::size_t TextView::indexAt(graphics::Point point) const {
  const DrawnText drawn = drawnText();
  std::size_t index = drawn.layout.index({point.x - drawn.origin.x, point.y - drawn.origin.y});
  // A place inside the composition is the cursor, where it stands.
  if (!marked_.empty() && index > selection_.caret) {
    index = index <= selection_.caret + marked_.size() ? selection_.caret : index - marked_.size();
  }
  return std::min(index, text_.string().size());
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
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
  } else if (!isFirstResponder() && editing_) {
    editing_ = false;
    marked_.clear();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
  }
}

bool TextView::replace(TextRange range, const std::string& replacement, std::optional<TextUndoHistory::Kind> kind) {
  ViewPtr keep = sharedView();
  if (auto d = delegate(); d && !d->textViewShouldChangeText(*this, range, replacement)) return false;
  if (kind) {
    history_.record(range.location, text_.string().substr(range.location, range.length), replacement, selection_,
                    *kind);
  }
  text_.replace(range.location, range.length, replacement);
  const std::size_t cursor = range.location + replacement.size();
  selection_ = {cursor, cursor};
  setNeedsDisplay();
  if (auto d = delegate()) d->textViewDidChange(*this);
  foundation::NotificationCenter::defaultCenter().post(textDidChangeNotification, keep);
  return true;
}

void TextView::insertText(const std::string& text) {
  insert(text, TextUndoHistory::Kind::typing);
}

void TextView::insert(const std::string& text, TextUndoHistory::Kind kind) {
  if (!editing_) return;
  // Composed text takes the place of the composition.
  if (!marked_.empty()) {
    marked_.clear();
    setNeedsDisplay();
  }
  if (text.empty()) return;
  replace(selection_.range(), text, kind);
}

void TextView::deleteBackward() {
  if (!editing_) return;
  if (!selection_.empty()) {
    replace(selection_.range(), {}, TextUndoHistory::Kind::other);
    return;
  }
  const std::size_t cursor = selection_.caret;
  if (cursor == 0) return;
  const std::size_t previous = utf8::advance(text_.string(), cursor, -1);
  replace({previous, cursor - previous}, {}, TextUndoHistory::Kind::deleting);
}

void TextView::returnKey() {
  insertText("\n");
}

void TextView::selectAll() {
  if (editing_) select({0, text_.string().size()});
}

void TextView::copy() {
  if (!editing_ || selection_.empty()) return;
  const TextRange range = selection_.range();
  Pasteboard::general().setString(text_.string().substr(range.location, range.length));
}

void TextView::cut() {
  if (!editing_ || selection_.empty()) return;
  copy();
  replace(selection_.range(), {}, TextUndoHistory::Kind::other);
}

void TextView::paste() {
  if (!editing_) return;
  if (auto text = Pasteboard::general().string()) insert(*text, TextUndoHistory::Kind::other);
}

void TextView::undo() {
  if (!editing_ || !marked_.empty()) return;
  const auto edit = history_.takeLast();
  if (!edit) return;
  if (!replace({edit->location, edit->inserted.size()}, edit->removed, std::nullopt)) return;
  selection_ = edit->before;
  setNeedsDisplay();
}

void TextView::setMarkedText(const std::string& text) {
  if (!editing_) return;
  // A composition takes the place of the selection, as typing does.
  if (!text.empty() && !selection_.empty()) replace(selection_.range(), {}, TextUndoHistory::Kind::other);
  marked_ = text;
  setNeedsDisplay();
}

void TextView::setSelectedRange(TextRange range) {
  const std::string& text = text_.string();
  const std::size_t begin = utf8::advance(text, std::min(range.location, text.size()), 0);
  const std::size_t end = utf8::advance(text, std::min(range.end(), text.size()), 0);
  select({begin, std::max(begin, end)});
}

void TextView::select(TextSelection selection) {
  if (selection == selection_) return;
  selection_ = selection;
  history_.endMerging();
  setNeedsDisplay();
}

void TextView::moveCursor(int characters, bool selecting) {
  if (!selecting && !selection_.empty()) {
    const TextRange range = selection_.range();
    const std::size_t to = characters < 0 ? range.location : range.end();
    return select({to, to});
  }
  const std::size_t caret = utf8::advance(text_.string(), selection_.caret, characters);
  select({selecting ? selection_.anchor : caret, caret});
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
  const long target = long(at->line) + lines;
  std::size_t caret = 0;
  if (target < 0) {
    caret = 0;
  } else if (target >= long(all.size())) {
    caret = text_.string().size();
  } else {
    const auto& line = all[std::size_t(target)];
    caret = drawn.layout.index({at->x, line.y + line.height / 2});
  }
  select({selecting ? selection_.anchor : caret, caret});
}

void TextView::touchesBegan(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesBegan(touches);
  if (!editable_ || pressed_ || touches.empty()) return;
  pressed_ = touches.front();
  const std::size_t index = indexAt(pressed_->locationIn(this));
  pointer_.emplace(text_.string(), index, PointerSelection::unitFor(pressed_->tapCount, true));
  pointed_ = pointer_->pressed();
  if (editing_) select(*pointed_);
}

void TextView::touchesMoved(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesMoved(touches);
  if (!pointer_ || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  pointed_ = pointer_->at(text_.string(), indexAt(pressed_->locationIn(this)));
  if (editing_) select(*pointed_);
}

void TextView::touchesEnded(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesEnded(touches);
  if (!pressed_ || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  const TouchPtr touch = std::exchange(pressed_, nullptr);
  const std::optional<TextSelection> pointed = std::exchange(pointed_, std::nullopt);
  pointer_.reset();
  if (!editable_) return;
  // A drag that selected text and ended beside the view still edits what it selected.
  const bool selected = pointed && !pointed->empty();
  if (!pointInside(touch->locationIn(this)) && !selected) return;
  ViewPtr keep = sharedView();
  const std::string before = text_.string();
  if (!becomeFirstResponder()) return;
  // A delegate that set another text as editing began (a hint taken away) placed its own cursor.
  if (pointed && text_.string() == before) select(*pointed);
}

void TextView::touchesCancelled(const TouchSet& touches) {
  if (!editable_ && !selectable_) return View::touchesCancelled(touches);
  if (!pressed_ || std::find(touches.begin(), touches.end(), pressed_) == touches.end()) return;
  pressed_.reset();
  pointer_.reset();
  pointed_.reset();
}

}  // namespace ui
