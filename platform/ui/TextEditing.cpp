/*
 * Turns byte offsets in UTF-8 text into words, characters and paragraphs, builds pointer
 * selections from them, and groups edits into undo steps. A pointer selection remembers the unit
 * first pressed and stretches from it to the unit now under the pointer. The history keeps two
 * stacks, and a step moves between them only when its owner reports the undo or redo as done.
 */
#include "platform/ui/TextEditing.h"

#include "platform/graphics/TextBoundaries.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace ui {

namespace textranges {

TextRange word(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  using graphics::textboundaries::SegmentKind;
  const auto segments = graphics::textboundaries::wordSegments(text);
  // The piece after the index, or the one before it at a line's or the text's end.
  auto at = std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.end > index; });
  if (at == segments.end() || at->kind == SegmentKind::lineBreak) {
    // With no piece before the index on its line, the result is an empty range. In "ab cd", index
    // 5 is past the last piece, so the step back gives "cd", {3, 2}.
    if (at == segments.begin() || std::prev(at)->kind == SegmentKind::lineBreak) return {index, 0};
    at = std::prev(at);
  }
  return {at->begin, at->end - at->begin};
}

std::size_t characterStart(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  // Going to the end of the character and then back one lands on its start, whether the index was
  // inside it or already there.
  return graphics::textboundaries::previousGrapheme(text, graphics::textboundaries::nextGrapheme(text, index));
}

std::size_t advanceCharacters(std::string_view text, std::size_t from, long count) {
  std::size_t at = std::min(from, text.size());
  for (; count > 0 && at < text.size(); --count) at = graphics::textboundaries::nextGrapheme(text, at);
  for (; count < 0 && at > 0; ++count) at = graphics::textboundaries::previousGrapheme(text, at);
  return at;
}

TextRange paragraph(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  // The search starts before the index, so a cursor just in front of a line break belongs to the
  // line it ends: in "ab\ncd", index 2 gives {0, 2} and index 3 gives {3, 2}. At index 0 the
  // subtraction would wrap round, hence the separate case.
  const std::size_t newlineBefore = index == 0 ? std::string_view::npos : text.rfind('\n', index - 1);
  const std::size_t begin = newlineBefore == std::string_view::npos ? 0 : newlineBefore + 1;
  const std::size_t newlineAfter = text.find('\n', index);
  const std::size_t end = newlineAfter == std::string_view::npos ? text.size() : newlineAfter;
  return {begin, end - begin};
}

}  // namespace textranges

PointerSelection::PointerSelection(std::string_view text, std::size_t index, Unit unit) : unit_(unit) {
  origin_ = unitAt(text, index);
  pressed_ = unit == Unit::character ? TextSelection{index, index} : TextSelection{origin_.location, origin_.end()};
}

TextRange PointerSelection::unitAt(std::string_view text, std::size_t index) const {
  switch (unit_) {
    case Unit::character:
      return {index, 0};
    case Unit::word:
      return textranges::word(text, index);
    case Unit::paragraph:
      return textranges::paragraph(text, index);
    case Unit::all:
      return {0, text.size()};
  }
  return {index, 0};
}

TextSelection PointerSelection::at(std::string_view text, std::size_t index) const {
  const TextRange now = unitAt(text, index);
  // Backwards the anchor is the far end of the unit pressed, and the caret the start of the unit
  // under the pointer; forwards the other way round.
  if (now.location < origin_.location) return {origin_.end(), now.location};
  // With "two" pressed in "one two three", its range is 4 to 7: dragging to "three" gives anchor
  // 4, caret 13, and dragging to "one" gives anchor 7, caret 0.
  return {origin_.location, std::max(now.end(), origin_.end())};
}

void TextUndoHistory::record(std::size_t location, std::string removed, std::string inserted, TextSelection before,
                             Kind kind) {
  // Undone steps hold offsets into the text as it was before this edit, so they can't be made
  // again after it.
  undone_.clear();
  if (merging_ && !edits_.empty() && edits_.back().kind == kind) {
    Edit& last = edits_.back();
    if (kind == Kind::typing && removed.empty() && location == last.location + last.inserted.size()) {
      last.inserted += inserted;
      return;
    }
    if (kind == Kind::deleting && inserted.empty() && last.inserted.empty() &&
        location + removed.size() == last.location) {
      // Backspacing "c" and then "b" from "abc" turns {2, "c"} into {1, "bc"}. The step keeps its
      // first `before`, so one undo returns to where the run began.
      last.location = location;
      last.removed = removed + last.removed;
      return;
    }
    if (kind == Kind::deletingForward && inserted.empty() && last.inserted.empty() && location == last.location) {
      last.removed += removed;
      return;
    }
  }
  edits_.push_back({location, std::move(removed), std::move(inserted), before, kind});
  merging_ = kind != Kind::other;
}

void TextUndoHistory::undone() {
  // Without this, typing after an undo could be merged into an older step.
  merging_ = false;
  if (edits_.empty()) return;
  undone_.push_back(std::move(edits_.back()));
  edits_.pop_back();
}

void TextUndoHistory::redone() {
  merging_ = false;
  if (undone_.empty()) return;
  edits_.push_back(std::move(undone_.back()));
  undone_.pop_back();
}

}  // namespace ui
