#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A stretch of text in bytes of its UTF-8 (always on code point boundaries).
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The selection of an editable text: the anchor stays where the selection began, the caret is the
// end that moves (Shift+arrows, a drag). Empty when both are at one place: the cursor.
struct TextSelection {
  std::size_t anchor = 0;
  std::size_t caret = 0;
  bool empty() const { return anchor == caret; }
  TextRange range() const {
    return anchor < caret ? TextRange{anchor, caret - anchor} : TextRange{caret, anchor - caret};
  }
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

namespace textranges {
// What a double click at the byte `index` selects: the word there (by Unicode's word boundaries:
// "naïve—test" is two words and a dash, a run of ideographs one word up to its punctuation), the
// run of spaces there, or the one other character there (a dash, a guillemet, an emoji). The
// character after the index counts, or the one before it at a line's or the text's end. Never
// crosses a line break; empty only in an empty text or an empty line.
TextRange word(std::string_view text, std::size_t index);
// The start of the user-perceived character (grapheme cluster) that `index` is in or starts.
std::size_t characterStart(std::string_view text, std::size_t index);
// The byte offset `count` user-perceived characters after (or before, when negative) `from`,
// clamped to the text.
std::size_t advanceCharacters(std::string_view text, std::size_t from, long count);
// What a triple click in a text of several lines selects: the line between line breaks.
TextRange paragraph(std::string_view text, std::size_t index);
}  // namespace textranges

// What a pressed pointer selects as it moves over a text, as on a desktop: one press places the
// cursor and a drag selects from there; a double press selects a word and a drag then adds whole
// words; a triple press the paragraph (or the whole text) and whole paragraphs. Indices are byte
// offsets of the text, on code point boundaries.
class PointerSelection {
 public:
  enum class Unit { character, word, paragraph, all };
  static Unit unitFor(int tapCount, bool multiline) {
    if (tapCount <= 1) return Unit::character;
    if (tapCount == 2) return Unit::word;
    return multiline ? Unit::paragraph : Unit::all;
  }

  PointerSelection(std::string_view text, std::size_t index, Unit unit);
  // The selection with the pointer now over `index`.
  TextSelection at(std::string_view text, std::size_t index) const;
  const TextSelection& pressed() const { return pressed_; }

 private:
  TextRange unitAt(std::string_view text, std::size_t index) const;

  Unit unit_;
  TextRange origin_;
  TextSelection pressed_;
};

// The user's edits of one text, newest last, for undo and redo. Typing at the cursor merges into
// one step until the cursor is moved or something else is done, and so do deletions backwards and
// forwards, as a desktop's text fields group them. Undone steps wait for redo until a new edit.
// Setting the text in code forgets them.
class TextUndoHistory {
 public:
  enum class Kind { typing, deleting, deletingForward, other };
  struct Edit {
    std::size_t location = 0;
    std::string removed;
    std::string inserted;
    // The selection before the step's first edit, given back by its undo.
    TextSelection before;
    Kind kind = Kind::other;
  };

  // `removed` at `location` was replaced by `inserted`.
  void record(std::size_t location, std::string removed, std::string inserted, TextSelection before, Kind kind);
  // The step an undo takes back (the newest), and the one a redo makes again (the last undone);
  // none when there is none. Once done, the step moves to the other list.
  const Edit* nextUndo() const { return edits_.empty() ? nullptr : &edits_.back(); }
  const Edit* nextRedo() const { return undone_.empty() ? nullptr : &undone_.back(); }
  void undone();
  void redone();
  // The next edit starts a step of its own (the cursor moved, the text was selected).
  void endMerging() { merging_ = false; }
  void clear() {
    edits_.clear();
    undone_.clear();
    merging_ = false;
  }
  bool empty() const { return edits_.empty(); }

 private:
  std::vector<Edit> edits_;
  std::vector<Edit> undone_;
  bool merging_ = false;
};

}  // namespace ui
