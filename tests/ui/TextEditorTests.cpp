/*
 * Runs the editing core on an in-memory string, with no view or layout around it. A table row
 * gives a starting text and key names; `press` turns each name into an editor call, the core reads
 * the string through `editedText`, asks `shouldReplace` and writes through `replaceText`, and the
 * row then compares text and selection. Positions are UTF-8 byte offsets, so the expected numbers
 * count bytes, not characters. The last two tests call the `ui::textranges` functions directly,
 * without an editor.
 */
#include "platform/ui/TextEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/MainQueue.h"

// The editing core that text fields and text views share, on a plain string: the keys move and
// delete by the characters a reader sees, a double click takes words as a reader parts them, and
// undo and redo take whole steps back and forth.

namespace {

using ui::TextRange;
using ui::TextSelection;

// The core over a string, editing from the start, refusing edits while `refuses` is set.
class PlainEditor : public ui::TextEditor {
 public:
  // The string is already in `text_` when `textWasSet` runs, and the overrides of this class can
  // be reached from its own constructor body.
  explicit PlainEditor(std::string text) : text_(std::move(text)) {
    textWasSet();
    setEditing(true);
  }
  const std::string& text() const { return text_; }
  TextSelection selection() const { return selection_; }
  void place(std::size_t caret) { select({caret, caret}); }
  void returnKey() override { insertText("\n"); }
  int edits = 0;
  bool refuses = false;

 protected:
  const std::string& editedText() const override { return text_; }
  bool shouldReplace(TextRange, const std::string&) override { return !refuses; }
  // The range is in bytes, as `std::string::replace` takes it; a location past the end of the text
  // would throw.
  void replaceText(TextRange range, const std::string& replacement) override {
    text_.replace(range.location, range.length, replacement);
  }
  void textEdited() override { ++edits; }
  void selectionChanged() override {}

 private:
  std::string text_;
};

// Keys by name, as the rows write them.
void press(PlainEditor& editor, const std::string& key) {
  // Each match returns at once, so one name runs one action and a known name never reaches the
  // failure at the end.
  if (key == "Left") return editor.moveCursor(-1);
  if (key == "Right") return editor.moveCursor(1);
  if (key == "Shift+Left") return editor.moveCursor(-1, true);
  if (key == "Shift+Right") return editor.moveCursor(1, true);
  if (key == "BackSpace") return editor.deleteBackward();
  if (key == "Delete") return editor.deleteForward();
  if (key == "Undo") return editor.undo();
  if (key == "Redo") return editor.redo();
  // Home goes through a plain selection change. Placed between two insertions, it also keeps them
  // apart as two undo steps.
  if (key == "Home") return editor.place(0);
  // The prefix with its space is 5 bytes long, so "type a" inserts "a".
  if (key.starts_with("type ")) return editor.insertText(key.substr(5));
  // `FAIL` returns from this helper only, which must therefore return void; the row's remaining
  // keys still run.
  FAIL() << "no key " << key;
}

TEST(TextEditorTest, KeysActOnWholeCharactersAndUndoAndRedoWholeSteps) {
  // In bytes: the letter and its accent take 1 + 2 = 3, the flag 4 + 4 = 8 and the toned thumb 4 +
  // 4 = 8.
  const std::string eAcute = "e\u0301";
  const std::string flag = "\U0001F1E9\U0001F1EA";
  const std::string thumb = "\U0001F44D\U0001F3FD";
  struct Case {
    const char* name;
    std::string text;  // the cursor starts at its end
    std::vector<std::string> keys;
    std::string result;
    // The end that stays comes first, then the end that moves. Shift+Left over the flag after "a"
    // gives {9, 1}: the selection starts at byte 1 + 8 and its moving end goes back to 1.
    TextSelection selection;
  };
  const std::vector<Case> cases = {
      {"Left twice from after e+accent+x lands before the e", eAcute + "x", {"Left", "Left", "type Z"},
       "Z" + eAcute + "x", {1, 1}},
      {"one Left steps over the accent with its letter", eAcute + "x", {"Left", "Left"}, eAcute + "x", {0, 0}},
      {"Right steps over a flag", "a" + flag + "b", {"Home", "Right", "Right"}, "a" + flag + "b", {9, 9}},
      {"Backspace takes the accent with its letter", "a" + eAcute, {"BackSpace"}, "a", {1, 1}},
      {"Backspace takes a whole flag", "a" + flag, {"BackSpace"}, "a", {1, 1}},
      {"Delete takes a skin-toned emoji whole", thumb + "b", {"Home", "Delete"}, "b", {0, 0}},
      {"Delete at the end does nothing", "ab", {"Delete"}, "ab", {2, 2}},
      {"Shift+Left selects a flag whole", "a" + flag, {"Shift+Left"}, "a" + flag, {9, 1}},
      {"Shift+Right twice selects two characters", eAcute + thumb + "z", {"Home", "Shift+Right", "Shift+Right"},
       eAcute + thumb + "z", {0, 11}},
      {"typing undone at once and made again", "", {"type a", "type b", "Undo", "Redo"}, "ab", {2, 2}},
      {"backspaces undone at once and made again", "hello", {"BackSpace", "BackSpace", "Undo"}, "hello", {5, 5}},
      {"backspaces redone", "hello", {"BackSpace", "BackSpace", "Undo", "Redo"}, "hel", {3, 3}},
      {"deletes forwards undone at once", "hello", {"Home", "Delete", "Delete", "Undo"}, "hello", {0, 0}},
      {"deletes forwards redone", "hello", {"Home", "Delete", "Delete", "Undo", "Redo"}, "llo", {0, 0}},
      {"two steps undone and redone in order", "x", {"type a", "Home", "type b", "Undo", "Undo", "Redo", "Redo"},
       "bxa", {1, 1}},
      {"undo past the first step does nothing", "x", {"type a", "Undo", "Undo"}, "x", {1, 1}},
      {"a new edit drops what waited for redo", "x", {"type a", "Undo", "type b", "Redo"}, "xb", {2, 2}},
      {"redo with nothing undone does nothing", "x", {"type a", "Redo"}, "xa", {2, 2}},
      {"undo of a replaced selection gives the selection back", "abc",
       {"Shift+Left", "Shift+Left", "type Q", "Undo"}, "abc", {3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh editor for each row keeps one row's undo history out of the next.
    PlainEditor editor(c.text);
    for (const std::string& key : c.keys) press(editor, key);
    EXPECT_EQ(editor.text(), c.result);
    EXPECT_EQ(editor.selection(), c.selection);
  }
}

TEST(TextEditorTest, ARefusedUndoOrRedoKeepsItsStep) {
  // A step dropped on refusal would show only at the second, allowed call, which would then leave
  // the text as it was.
  PlainEditor editor("x");
  editor.insertText("a");
  editor.refuses = true;
  editor.undo();
  EXPECT_EQ(editor.text(), "xa");
  editor.refuses = false;
  editor.undo();
  EXPECT_EQ(editor.text(), "x");
  editor.refuses = true;
  editor.redo();
  EXPECT_EQ(editor.text(), "x");
  editor.refuses = false;
  editor.redo();
  EXPECT_EQ(editor.text(), "xa");
  // The insertion, the allowed undo and the allowed redo count; the two refused calls do not.
  EXPECT_EQ(editor.edits, 3);
}

TEST(TextEditorTest, ADoubleClickTakesTheWordAReaderSees) {
  struct Case {
    const char* name;
    std::string text;
    // A byte offset. In "naïve—test" the ï takes 2 bytes and the dash 3, so the dash covers 6 to 8
    // and 10 is the "e" of "test".
    std::size_t index;
    std::string selected;
  };
  const std::vector<Case> cases = {
      {"a word before a dash", "naïve—test", 1, "naïve"},
      {"the dash", "naïve—test", 6, "—"},
      {"the word after the dash", "naïve—test", 10, "test"},
      {"a word in guillemets", "«quoted»", 4, "quoted"},
      {"the opening guillemet", "«quoted»", 0, "«"},
      {"ideographs before a comma", "你好，世界", 3, "你好"},
      {"the ideographic comma", "你好，世界", 6, "，"},
      {"ideographs after the comma", "你好，世界", 12, "世界"},
      {"a run of spaces", "a   b", 2, "   "},
      {"at a line's end, the word before it", "one two\nthree", 7, "two"},
      {"at the text's end, the last word", "one two", 7, "two"},
      {"an empty line", "a\n\nb", 2, ""},
      {"an emoji alone", "hi \U0001F44D\U0001F3FD!", 3, "\U0001F44D\U0001F3FD"},
      {"a word with a combining accent", "cafe\u0301 ok", 2, "cafe\u0301"},
      {"empty text", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextRange range = ui::textranges::word(c.text, c.index);
    EXPECT_EQ(c.text.substr(range.location, range.length), c.selected);
  }
}

// A press on the accent of e + U+0301 (its bytes, inside the character) places the cursor before the
// whole character, never between a letter and its accent.
TEST(TextEditorTest, APressInsideACharacterPlacesTheCursorAtItsStart) {
  // The bytes are "a" at 0, "e" at 1, the accent at 2 and 3, and "x" at 4, so both accent offsets
  // go back to 1.
  EXPECT_EQ(ui::textranges::characterStart("ae\u0301x", 2), 1u);
  EXPECT_EQ(ui::textranges::characterStart("ae\u0301x", 3), 1u);
  EXPECT_EQ(ui::textranges::characterStart("ae\u0301x", 4), 4u);
  // An offset beyond the 5 bytes of text is brought back to its end.
  EXPECT_EQ(ui::textranges::characterStart("ae\u0301x", 9), 5u);
}

}  // namespace
