/*
 * Implements the editing behaviour shared by text views on top of hooks that supply, filter, veto
 * and replace the text. Typing, deleting, pasting, undo and redo go through replace, which asks
 * for permission and then applies the change, while cursor moves and pointer drags go through
 * select. Composed text is kept apart in marked_ and enters neither the text nor the history until
 * it is inserted.
 */
#include "platform/ui/TextEditor.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

TextEditor::~TextEditor() {
  // The timer's block holds this editor unowned; both live on the main thread.
  if (autoscroll_) autoscroll_->cancel();
}

void TextEditor::setSelectedRange(TextRange range) {
  const std::string& text = editedText();
  const std::size_t begin = utf8::advance(text, std::min(range.location, text.size()), 0);
  const std::size_t end = utf8::advance(text, std::min(range.end(), text.size()), 0);
  // The max keeps the caret from landing before the anchor.
  select({begin, std::max(begin, end)});
}

void TextEditor::select(TextSelection selection) {
  if (selection == selection_) return;
  selection_ = selection;
  // A cursor move closes the current undo step, so later typing starts a new one. The early return
  // above leaves the step open when nothing moved.
  history_.endMerging();
  selectionChanged();
}

void TextEditor::textWasSet() {
  const std::size_t end = editedText().size();
  selection_ = {end, end};
  // The recorded offsets refer to the text that was just replaced.
  history_.clear();
}

void TextEditor::setEditing(bool editing) {
  editing_ = editing;
  if (editing) {
    // Back in the text, the cursor and selection are where the user left them.
    const std::size_t size = editedText().size();
    // The text may have become shorter since the selection was last used.
    selection_.anchor = std::min(selection_.anchor, size);
    selection_.caret = std::min(selection_.caret, size);
  } else {
    marked_.clear();
  }
}

bool TextEditor::replace(TextRange range, const std::string& replacement, std::optional<TextUndoHistory::Kind> kind) {
  if (!shouldReplace(range, replacement)) return false;
  apply(range, replacement, kind);
  return true;
}

void TextEditor::apply(TextRange range, const std::string& replacement, std::optional<TextUndoHistory::Kind> kind) {
  // Recorded before the text changes, because the removed part is read from the old text and
  // selection_ must still be the one before the edit. Without a kind nothing is recorded, which
  // undo and redo rely on.
  if (kind) history_.record(range.location, editedText().substr(range.location, range.length), replacement, selection_, *kind);
  replaceText(range, replacement);
  const std::size_t cursor = range.location + replacement.size();
  // Set directly and not through select, which would end merging and make each typed character an
  // undo step of its own.
  selection_ = {cursor, cursor};
  selectionChanged();
  textEdited();
}

void TextEditor::insertText(const std::string& text) {
  insert(text, TextUndoHistory::Kind::typing);
}

void TextEditor::insert(const std::string& text, TextUndoHistory::Kind kind) {
  if (!editing_) return;
  // Composed text takes the place of the composition.
  if (!marked_.empty()) {
    marked_.clear();
    // Reported here because the insertion below may not happen: the text can be filtered down to
    // nothing or vetoed.
    selectionChanged();
  }
  const std::string taken = accepted(text);
  if (taken.empty()) return;
  replace(selection_.range(), taken, kind);
}

void TextEditor::deleteSelectionOr(bool forward) {
  if (!editing_) return;
  if (!selection_.empty()) {
    // Kind::other keeps the removal of a selection as a separate undo step, never merged with
    // single deletions around it.
    replace(selection_.range(), {}, TextUndoHistory::Kind::other);
    return;
  }
  const std::string& text = editedText();
  const std::size_t cursor = selection_.caret;
  if (forward) {
    if (cursor >= text.size()) return;
    // A whole user-perceived character goes at once, however many bytes it has: a two-byte "é" at
    // offset 0 gives the range {0, 2}.
    const std::size_t next = textranges::advanceCharacters(text, cursor, 1);
    replace({cursor, next - cursor}, {}, TextUndoHistory::Kind::deletingForward);
  } else {
    if (cursor == 0) return;
    const std::size_t previous = textranges::advanceCharacters(text, cursor, -1);
    replace({previous, cursor - previous}, {}, TextUndoHistory::Kind::deleting);
  }
}

void TextEditor::deleteBackward() {
  deleteSelectionOr(false);
}

void TextEditor::deleteForward() {
  deleteSelectionOr(true);
}

void TextEditor::moveCursor(int characters, bool selecting) {
  if (!selecting && !selection_.empty()) {
    const TextRange range = selection_.range();
    // Moving without selecting only collapses the selection to the edge in that direction: with 2
    // to 5 selected, left puts the cursor at 2 and right at 5, whatever the count.
    const std::size_t to = characters < 0 ? range.location : range.end();
    return select({to, to});
  }
  const std::size_t caret = textranges::advanceCharacters(editedText(), selection_.caret, characters);
  select({selecting ? selection_.anchor : caret, caret});
}

void TextEditor::selectAll() {
  if (editing_) select({0, editedText().size()});
}

void TextEditor::copy() {
  if (!editing_ || !mayCopy() || selection_.empty()) return;
  const TextRange range = selection_.range();
  Pasteboard::general().setString(editedText().substr(range.location, range.length));
}

void TextEditor::cut() {
  if (!editing_ || !mayCopy() || selection_.empty()) return;
  // The copy comes first, while the selection still covers the text. If the removal is then
  // vetoed, the text stays but is on the pasteboard already.
  copy();
  replace(selection_.range(), {}, TextUndoHistory::Kind::other);
}

void TextEditor::paste() {
  if (!editing_) return;
  if (auto text = Pasteboard::general().string()) insert(*text, TextUndoHistory::Kind::other);
}

void TextEditor::undo() {
  if (!editing_ || !marked_.empty()) return;
  const TextUndoHistory::Edit* edit = history_.nextUndo();
  if (!edit) return;
  // Copied because the pointer leads into the history's own list, which the hooks run by replace
  // might change.
  const TextUndoHistory::Edit step = *edit;
  // Typing "ab" at 3 is undone by replacing {3, 2} with nothing. A veto leaves the step in place,
  // to be undone later.
  if (!replace({step.location, step.inserted.size()}, step.removed, std::nullopt)) return;
  history_.undone();
  // Overrides the cursor that replace left after the restored text, so a selection that was typed
  // over is selected again.
  selection_ = step.before;
  selectionChanged();
}

void TextEditor::redo() {
  if (!editing_ || !marked_.empty()) return;
  const TextUndoHistory::Edit* edit = history_.nextRedo();
  if (!edit) return;
  const TextUndoHistory::Edit step = *edit;
  // The cursor goes after the step made again, where its edit left it.
  if (!replace({step.location, step.removed.size()}, step.inserted, std::nullopt)) return;
  history_.redone();
}

void TextEditor::setMarkedText(const std::string& text) {
  if (!editing_) return;
  // An empty result ends the composition and leaves the selection alone.
  std::string taken = accepted(text);
  // A composition takes the place of the selection, as typing does.
  if (!taken.empty() && !selection_.empty()) replace(selection_.range(), {}, TextUndoHistory::Kind::other);
  marked_ = std::move(taken);
  selectionChanged();
}

void TextEditor::pointerPressed(std::size_t index, int tapCount, bool multiline) {
  const std::string& text = editedText();
  pointer_.emplace(text, textranges::characterStart(text, index), PointerSelection::unitFor(tapCount, multiline));
  // Kept even when not editing, so that the release can still hand back what was pointed at.
  pointed_ = pointer_->pressed();
  if (editing_) select(*pointed_);
}

void TextEditor::pointerMoved(std::size_t index) {
  if (!pointer_) return;
  const std::string& text = editedText();
  pointed_ = pointer_->at(text, textranges::characterStart(text, index));
  if (editing_) select(*pointed_);
}

std::optional<TextSelection> TextEditor::pointerReleased() {
  pointerBeyondEdge(false);
  pointer_.reset();
  return std::exchange(pointed_, std::nullopt);
}

void TextEditor::pointerCancelled() {
  pointerBeyondEdge(false);
  pointer_.reset();
  pointed_.reset();
}

void TextEditor::pointerBeyondEdge(bool beyond) {
  if (!beyond || !pointer_) {
    if (autoscroll_) std::exchange(autoscroll_, nullptr)->cancel();
    return;
  }
  // Repeated reports from beyond the edge must not start a second timer or add extra scroll steps.
  if (autoscroll_) return;
  scheduleAutoscroll();
  draggedBeyondEdge();
}

void TextEditor::scheduleAutoscroll() {
  autoscroll_ = dispatch::main().after(autoscrollInterval, [this] {
    autoscroll_.reset();
    if (!pointer_) return;
    // Each timer fires once, so the next is set here. It is set before the hook runs, so that a
    // hook that ends the drag finds a timer to cancel.
    scheduleAutoscroll();
    draggedBeyondEdge();
  });
}

}  // namespace ui
