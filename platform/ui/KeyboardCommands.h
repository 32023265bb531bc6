#pragma once

namespace ui {

// The editing keys of a desktop keyboard, acting on the first responder. The display layer calls
// them for Tab, Shift+Tab, Escape, and the select-all, copy, cut, paste, undo and redo shortcuts; each
// returns whether the key was used. Main thread only.
namespace keyboard {

// Tab (or Shift+Tab with `backward`): the next (previous) text field or editable text view after
// the first responder, in the order of its window's view tree and wrapping around, begins editing.
// When nothing edits text, the first (last) one of the key window's top-most screen does. Views
// that are hidden (or inside a hidden view), disabled or not editable are passed over.
bool focusNextTextInput(bool backward);
// Escape: the first responder that edits text ends editing (its delegate may keep it); otherwise
// the top-most thing of the key window closes, as the phone closes it with a Cancel, close or
// back button: the visible views and controllers in front of or inside the top-most presented
// screen are offered it front to back (View::performEscape, ViewController::performEscape: an
// open menu, drop-down or drawer), then that screen goes (ViewController::closeForEscape: an
// alert by its cancel or dismiss button, a sheet or pushed screen as its left button or back
// would; a split view first goes one screen back in a column the user sees). The window's root
// screen itself never goes.
bool escape();
// The editing shortcuts, for a first responder that edits text (TextInput).
bool selectAll();
bool copy();
bool cut();
bool paste();
bool undo();
bool redo();

}  // namespace keyboard

}  // namespace ui
