#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

class Window;
using WindowPtr = std::shared_ptr<Window>;

// The root of a screen's view tree. The application's windows are the ones made key and visible,
// in that order; the display layer shows them. Main thread only.
class Window : public View {
 public:
  using View::View;
  static WindowPtr make(const graphics::Rect& frame = {}) { return std::make_shared<Window>(frame); }
  ~Window() override;

  // Shows the window and makes it the one that gets typed text (the first made stays first in
  // `windows`).
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  // The live windows that were made key and visible, first first.
  static std::vector<WindowPtr> windows();
  static WindowPtr keyWindow();
};

}  // namespace ui
