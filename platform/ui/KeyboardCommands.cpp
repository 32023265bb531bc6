#include "platform/ui/KeyboardCommands.h"

#include "platform/ui/TextInput.h"
#include "platform/ui/View.h"

#include <algorithm>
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

}  // namespace

bool focusNextTextInput(bool backward) {
  const ViewPtr current = View::firstResponder();
  if (!current || !dynamic_cast<TextInput*>(current.get())) return false;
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

bool escape() {
  const ViewPtr current = View::firstResponder();
  if (!current || !dynamic_cast<TextInput*>(current.get())) return false;
  current->resignFirstResponder();
  return true;
}

bool copy() {
  TextInput* input = editingInput();
  if (!input) return false;
  input->copy();
  return true;
}

bool paste() {
  TextInput* input = editingInput();
  if (!input) return false;
  input->paste();
  return true;
}

}  // namespace ui::keyboard
