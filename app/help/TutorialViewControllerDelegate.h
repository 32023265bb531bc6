#pragma once

namespace ui {
class ViewController;
}

// Hears that the user skipped the first-run tutorial; by then the tutorial has stopped its video
// and left its parent. Called on the main thread.
class TutorialViewControllerDelegate {
 public:
  virtual ~TutorialViewControllerDelegate() = default;
  virtual void tutorialViewControllerWithDidSkip(ui::ViewController& tutorial) = 0;
};
