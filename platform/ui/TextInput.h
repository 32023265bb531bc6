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
  // Backspace: the character before the cursor (or the selection).
  virtual void deleteBackward() = 0;
  // The return key; a one-line field asks its delegate, a multi-line view inserts a line break.
  virtual void returnKey() = 0;
  // The arrow keys: the cursor moves by this many characters (negative moves back).
  virtual void moveCursor(int characters) { (void)characters; }

  // The copy shortcut: the whole text goes to the general pasteboard (there is no selection).
  virtual void copy() {}
  // The paste shortcut: the pasteboard's text is typed at the cursor, as `insertText`.
  virtual void paste() {}

  // An input method's composition in progress (UTF-8): it shows at the cursor but is not part of
  // the text yet, and changes no text and tells nobody. The input method ends it with
  // `insertText` of the composed text (which replaces it) or with an empty marked text.
  virtual void setMarkedText(const std::string& text) { (void)text; }
};

}  // namespace ui
