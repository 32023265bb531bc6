#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/dispatch/WorkItem.h"
#include "platform/ui/TextEditing.h"
#include "platform/ui/TextInput.h"

namespace ui {

// The editing that the one-line field and the multi-line view share: the cursor and the
// selection, typing, deleting and the editing shortcuts, undo and redo, an input method's
// composition, and what the pressed pointer selects. The cursor moves and deletes by what a reader
// takes as one character (a grapheme cluster: e + U+0301, a flag, a skin-toned emoji), a double
// click takes a word as Unicode's word boundaries part them. The owner keeps the text and is told
// through the hooks below; it draws, lays out and asks its delegate. Main thread only.
class TextEditor : public TextInput {
 public:
  ~TextEditor() override;

  bool isEditing() const { return editing_; }
  // The cursor (the selection's moving end), a byte offset into the text on a code point boundary.
  std::size_t cursor() const { return selection_.caret; }
  // The selected text's range; empty at the cursor when nothing is selected.
  TextRange selectedRange() const { return selection_.range(); }
  // Selects `range` (clamped to the text), its end as the cursor; tells nobody.
  void setSelectedRange(TextRange range);
  // An input method's composition shown at the cursor, not part of the text (see TextInput).
  const std::string& markedText() const { return marked_; }

  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void deleteForward() override;
  void moveCursor(int characters, bool selecting = false) override;
  void selectAll() override;
  void copy() override;
  void cut() override;
  void paste() override;
  void undo() override;
  void redo() override;
  void setMarkedText(const std::string& text) override;

  // How often a drag held beyond the text's edge scrolls it.
  static constexpr double autoscrollInterval = 0.05;

 protected:
  // The text being edited, UTF-8.
  virtual const std::string& editedText() const = 0;
  // Whether the user's edit may be made (the owner asks its delegate).
  virtual bool shouldReplace(TextRange range, const std::string& replacement) = 0;
  // Makes the edit in the owner's text.
  virtual void replaceText(TextRange range, const std::string& replacement) = 0;
  // After the user's edit was made and the cursor placed after it: the owner's events.
  virtual void textEdited() = 0;
  // The selection or the composition changed: the owner shows it.
  virtual void selectionChanged() = 0;
  // What the owner takes of typed or pasted text (a one-line field drops line breaks).
  virtual std::string accepted(std::string text) const { return text; }
  // Whether the selection may leave the text (a password's never does).
  virtual bool mayCopy() const { return true; }
  // A drag is held beyond the text's edge: called at once and then every autoscrollInterval on
  // the main queue until the pointer comes back, lets go or the press is cancelled.
  virtual void draggedBeyondEdge() {}

  // The user's edit after the owner allowed it; `kind` says how it joins the undo history (none:
  // an undo or redo itself). False when refused.
  bool replace(TextRange range, const std::string& replacement, std::optional<TextUndoHistory::Kind> kind);
  // The edit made without asking (the clear button asked its own question).
  void apply(TextRange range, const std::string& replacement, std::optional<TextUndoHistory::Kind> kind);
  // A selection the user made without editing.
  void select(TextSelection selection);
  // The text was set in code: the cursor goes to its end and the edits to undo are forgotten.
  void textWasSet();
  // The owner became or stopped being the first responder.
  void setEditing(bool editing);

  // A press at `index` of the text (`tapCount` of a double or triple click), the pointer since
  // moved to `index`, the press let go (what it selected, once), or cancelled. While editing, the
  // selection follows at once.
  void pointerPressed(std::size_t index, int tapCount, bool multiline);
  void pointerMoved(std::size_t index);
  std::optional<TextSelection> pointerReleased();
  void pointerCancelled();
  bool isFollowingPointer() const { return pointer_.has_value(); }
  // Whether the pressed pointer is beyond the text's edge; starts or stops draggedBeyondEdge.
  void pointerBeyondEdge(bool beyond);

  TextSelection selection_;
  TextUndoHistory history_;
  std::string marked_;
  bool editing_ = false;

 private:
  void insert(const std::string& text, TextUndoHistory::Kind kind);
  void deleteSelectionOr(bool forward);
  void scheduleAutoscroll();

  std::optional<PointerSelection> pointer_;
  std::optional<TextSelection> pointed_;
  dispatch::WorkItemPtr autoscroll_;
};

}  // namespace ui
