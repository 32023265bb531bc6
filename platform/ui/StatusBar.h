#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/ViewController.h"

namespace ui {

// The strip at the top of the screen with the clock and the battery. Headless it is a state that
// screens change and the display layer draws: hidden or shown, light or dark content. Shown, it
// takes the top 20 points of the screen's safe area. Main thread only; observers are called
// synchronously, on the main thread, after every change.
class StatusBar {
 public:
  static constexpr double height = 20;

  static StatusBar& shared();

  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  bool isHidden() const { return hidden_; }
  StatusBarStyle style() const { return style_; }
  // `animation` says how the display layer shows the change; the state changes at once. Setting
  // the current value notifies nobody.
  void setHidden(bool hidden, StatusBarAnimation animation = StatusBarAnimation::none);
  void setHidden(bool hidden, bool animated) {
    setHidden(hidden, animated ? StatusBarAnimation::fade : StatusBarAnimation::none);
  }
  void setStyle(StatusBarStyle style, bool animated = false);
  // The area it covers on the main screen: the full width and `height` points, empty when hidden.
  graphics::Rect frame() const;

  // Takes the controller's answers (prefersStatusBarHidden, preferredStatusBarStyle, with its
  // preferredStatusBarUpdateAnimation): what a screen's request for an appearance update leads to
  // for the controller on top.
  void updateAppearance(const ViewController& controller);

  using ObserverToken = std::size_t;
  using Observer = std::function<void(const StatusBar& bar, StatusBarAnimation animation)>;
  ObserverToken addObserver(Observer observer);
  // Safe from inside an observer.
  void removeObserver(ObserverToken token);

  // --- Tests ---
  // Shown, default style, no observers.
  void resetForTesting();

 private:
  StatusBar() = default;
  void notify(StatusBarAnimation animation);

  bool hidden_ = false;
  StatusBarStyle style_ = StatusBarStyle::defaultStyle;
  std::vector<std::pair<ObserverToken, Observer>> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace ui
