#pragma once

#include <string>

namespace ui {

// What the keyboard talks to: a view that edits text implements it, and while that view is the
// first responder the display layer turns key presses into these calls. Main thread only.
class TextInput {
 public:
  virtual ~TextInput() = default;

  // Typed text (UTF-8), inserted at the cursor in place of any selection.
  virtual void insertText(const std::string& text) = 0;
  // Backspace: the selection, or else the character before the cursor.
  virtual void deleteBackward() = 0;
  // Delete: the selection, or else the character after the cursor.
  virtual void deleteForward() {}
  // The return key; a one-line field asks its delegate, a multi-line view inserts a line break.
  virtual void returnKey() = 0;
  // Characters here are what a reader takes as one (an accented letter written as a letter and a
  // combining accent, a flag, an emoji with its skin tone), not code points.
  // The arrow keys: the cursor moves by this many characters (negative moves back); a selection
  // without `selecting` gives way to a cursor at its start (back) or its end (forward). With
  // `selecting` (Shift held) the selection's moving end goes and its anchor stays.
  virtual void moveCursor(int characters, bool selecting = false) { (void)characters, (void)selecting; }
  // Home and End: to the start or the end of the line the cursor is on, selecting as above.
  virtual void moveToLineEdge(bool end, bool selecting) { (void)end, (void)selecting; }
  // The up and down arrows: the cursor goes to the line above or below (negative: up), near the
  // same x; past the first line to the text's start, past the last to its end. Only text of
  // several lines moves.
  virtual void moveLines(int lines, bool selecting) { (void)lines, (void)selecting; }

  // The select-all shortcut.
  virtual void selectAll() {}
  // The copy shortcut: the selection goes to the general pasteboard (nothing without one).
  virtual void copy() {}
  // The cut shortcut: the selection is copied, then deleted as the user's edit.
  virtual void cut() {}
  // The paste shortcut: the pasteboard's text takes the place of the selection, at the cursor.
  virtual void paste() {}
  // The undo shortcut: the last edit of the user (a run of typing counts as one) is undone and its
  // selection comes back.
  virtual void undo() {}
  // The redo shortcuts: the last undone edit is made again, the cursor after it, until a new edit.
  virtual void redo() {}

  // An input method's composition in progress (UTF-8): it shows at the cursor but is not part of
  // the text yet, and changes no text and tells nobody. The input method ends it with
  // `insertText` of the composed text (which replaces it) or with an empty marked text.
  virtual void setMarkedText(const std::string& text) { (void)text; }
};

}  // namespace ui
