#include "platform/ui/KeyboardCommands.h"

#include "platform/ui/TextInput.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace ui::keyboard {

namespace {

bool takesFocus(const View& view) {
  return !view.isHidden() && view.canBecomeFirstResponder() && dynamic_cast<const TextInput*>(&view);
}

// Depth-first, in subview order; hidden views hide their subtrees.
void collect(const ViewPtr& view, std::vector<ViewPtr>& found) {
  if (view->isHidden()) return;
  if (takesFocus(*view)) found.push_back(view);
  for (const auto& subview : view->subviews()) collect(subview, found);
}

TextInput* editingInput() {
  return dynamic_cast<TextInput*>(View::firstResponder().get());
}

// The screen on top: the window's root controller, or the last one presented above it.
ViewControllerPtr topMostScreen(const WindowPtr& window) {
  ViewControllerPtr top = rootViewController(window);
  while (top) {
    ViewControllerPtr next = top->presentedViewController();
    if (!next || next == top) break;
    top = std::move(next);
  }
  return top;
}

// Nothing edits text: the first (last, `backward`) input of the screen on top of the key window
// that takes it begins editing; the screens under it keep theirs. Not taken when it has none.
bool focusFirstTextInput(bool backward) {
  const WindowPtr window = Window::keyWindow();
  const ViewControllerPtr top = window ? topMostScreen(window) : nullptr;
  if (!top || !top->isViewLoaded()) return false;
  std::vector<ViewPtr> inputs;
  collect(top->view(), inputs);
  if (backward) std::reverse(inputs.begin(), inputs.end());
  for (const ViewPtr& input : inputs) {
    if (input->becomeFirstResponder()) return true;
  }
  return false;
}

}  // namespace

bool focusNextTextInput(bool backward) {
  const ViewPtr current = View::firstResponder();
  if (!current || !dynamic_cast<TextInput*>(current.get())) return focusFirstTextInput(backward);
  ViewPtr root = current;
  while (ViewPtr parent = root->superview()) root = std::move(parent);
  std::vector<ViewPtr> inputs;
  collect(root, inputs);
  const auto at = std::find(inputs.begin(), inputs.end(), current);
  if (at == inputs.end() || inputs.size() < 2) return true;
  const auto index = static_cast<std::ptrdiff_t>(at - inputs.begin());
  const auto count = static_cast<std::ptrdiff_t>(inputs.size());
  // The first that takes it; one whose delegate refuses is passed over.
  for (std::ptrdiff_t step = 1; step < count; ++step) {
    const ViewPtr& next = inputs[static_cast<size_t>(((index + (backward ? -step : step)) % count + count) % count)];
    if (next->becomeFirstResponder()) break;
  }
  return true;
}

namespace {

// Offers Escape front to back to the visible views (and the controllers whose views they are)
// down to the top-most screen's view, which ends the search: nothing behind the top-most screen
// may close. Empty while nothing took it and the screen's view was not reached.
std::optional<bool> offerEscape(View& view, ViewController& top) {
  if (view.isHidden() || view.alpha() < 0.01) return std::nullopt;
  const std::vector<ViewPtr> subviews = view.subviews();  // a handler may change the tree
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto taken = offerEscape(**it, top)) return taken;
  }
  if (view.performEscape()) return true;
  ViewController* owner = view.viewController();
  if (owner == &top) return top.performEscape() || top.closeForEscape();
  if (owner && owner->performEscape()) return true;
  return std::nullopt;
}

}  // namespace

bool escape() {
  const ViewPtr current = View::firstResponder();
  if (current && dynamic_cast<TextInput*>(current.get())) {
    current->resignFirstResponder();
    return true;
  }
  const WindowPtr window = Window::keyWindow();
  const ViewControllerPtr top = window ? topMostScreen(window) : nullptr;
  if (!top) return false;
  if (auto taken = offerEscape(*window, *top)) return *taken;
  return top->performEscape() || top->closeForEscape();
}

namespace {

bool onInput(void (TextInput::*command)()) {
  TextInput* input = editingInput();
  if (!input) return false;
  (input->*command)();
  return true;
}

}  // namespace

bool selectAll() {
  return onInput(&TextInput::selectAll);
}

bool copy() {
  return onInput(&TextInput::copy);
}

bool cut() {
  return onInput(&TextInput::cut);
}

bool paste() {
  return onInput(&TextInput::paste);
}

bool undo() {
  return onInput(&TextInput::undo);
}

bool redo() {
  return onInput(&TextInput::redo);
}

}  // namespace ui::keyboard
