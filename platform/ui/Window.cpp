/*
 * Keeps the process-wide list of windows that were made key and visible, and which of them is key.
 * Both are weak references, so ownership stays with the callers.
 */
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace {

struct Registry {
  std::vector<std::weak_ptr<Window>> windows;
  std::weak_ptr<Window> key;
};

// Never destroyed: a window that outlives the static objects still leaves it as it goes.
Registry& registry() {
  static auto* const shared = new Registry;
  return *shared;
}

}  // namespace

// The weak reference to this window has already expired here, so the null test drops it, together
// with any other dead entries. The key reference needs no reset, as it locks to null.
Window::~Window() {
  std::erase_if(registry().windows, [this](const auto& weak) {
    const auto window = weak.lock();
    return !window || window.get() == this;
  });
}

void Window::makeKeyAndVisible() {
  auto self = std::static_pointer_cast<Window>(sharedView());
  if (!self) return;
  setHidden(false);
  auto& windows = registry().windows;
  // Showing a window again changes the key but keeps its place in the list.
  const bool known = std::any_of(windows.begin(), windows.end(), [&](const auto& weak) { return weak.lock() == self; });
  if (!known) windows.push_back(self);
  registry().key = self;
}

bool Window::isKeyWindow() const {
  return registry().key.lock().get() == this;
}

std::vector<WindowPtr> Window::windows() {
  std::vector<WindowPtr> live;
  for (const auto& weak : registry().windows) {
    if (auto window = weak.lock()) live.push_back(std::move(window));
  }
  return live;
}

WindowPtr Window::keyWindow() {
  return registry().key.lock();
}

}  // namespace ui
