#include "platform/ui/TextEditing.h"

#include <algorithm>
#include <utility>

#include "platform/ui/AttributedString.h"

namespace ui {

namespace {

enum class CharClass { space, word, other, lineBreak };

CharClass classAt(std::string_view text, std::size_t index) {
  const unsigned char c = static_cast<unsigned char>(text[index]);
  if (c == '\n' || c == '\r') return CharClass::lineBreak;
  if (c == ' ' || c == '\t') return CharClass::space;
  if (c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return CharClass::word;
  }
  return CharClass::other;
}

}  // namespace

namespace textranges {

TextRange word(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  // The character after the index, or the one before it at a line's end.
  std::size_t at = index;
  if (at == text.size() || classAt(text, at) == CharClass::lineBreak) {
    if (at == 0 || classAt(text, at - 1) == CharClass::lineBreak) return {index, 0};
    at = utf8::advance(text, at, -1);
  }
  const CharClass kind = classAt(text, at);
  std::size_t begin = at;
  std::size_t end = utf8::advance(text, at, 1);
  if (kind != CharClass::other) {
    while (begin > 0) {
      const std::size_t previous = utf8::advance(text, begin, -1);
      if (classAt(text, previous) != kind) break;
      begin = previous;
    }
    while (end < text.size() && classAt(text, end) == kind) end = utf8::advance(text, end, 1);
  }
  return {begin, end - begin};
}

TextRange paragraph(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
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
  return {origin_.location, std::max(now.end(), origin_.end())};
}

void TextUndoHistory::record(std::size_t location, std::string removed, std::string inserted, TextSelection before,
                             Kind kind) {
  if (merging_ && !edits_.empty() && edits_.back().kind == kind) {
    Edit& last = edits_.back();
    if (kind == Kind::typing && removed.empty() && location == last.location + last.inserted.size()) {
      last.inserted += inserted;
      return;
    }
    if (kind == Kind::deleting && inserted.empty() && last.inserted.empty() &&
        location + removed.size() == last.location) {
      last.location = location;
      last.removed = removed + last.removed;
      return;
    }
  }
  edits_.push_back({location, std::move(removed), std::move(inserted), before, kind});
  merging_ = kind != Kind::other;
}

std::optional<TextUndoHistory::Edit> TextUndoHistory::takeLast() {
  merging_ = false;
  if (edits_.empty()) return std::nullopt;
  Edit last = std::move(edits_.back());
  edits_.pop_back();
  return last;
}

}  // namespace ui
