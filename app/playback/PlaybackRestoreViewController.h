#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// What the resume prompt tells the page that showed it. Called on the main thread, right after
// the prompt asked to be dismissed (while it fades out).
class PlaybackRestoreViewControllerDelegate {
 public:
  virtual ~PlaybackRestoreViewControllerDelegate() = default;

  // Continue the video at the remembered position.
  virtual void playbackRestoreDidChooseResume() = 0;
  // Forget the remembered position and play from the beginning.
  virtual void playbackRestoreDidChooseStartOver() = 0;
};

// The small prompt over a dimmed screen that asks where a remembered video should start: the
// resume button continues it, a tap on the dimmed area around the panel starts it over. It knows
// nothing of playback; it only reports the choice. The presenter shows it over full screen with a
// cross-dissolve. Main thread only.
class PlaybackRestoreViewController : public ui::ViewController {
 public:
  static constexpr double panelWidth = 280;
  static constexpr double buttonWidth = 214;
  static constexpr double buttonHeight = 36;

  PlaybackRestoreViewController();

  // Made with the controller, placed when its view loads.
  const std::shared_ptr<ui::View> panelView;
  const std::shared_ptr<ui::Label> titleLabel;
  const std::shared_ptr<ui::Button> resumeButton;
  // Held strongly: the page that shows the prompt keeps no reference to it.
  std::shared_ptr<PlaybackRestoreViewControllerDelegate> delegate;

  void resumeButtonDidTap();
  void maskDidTap();
  // A tap on the panel only keeps it from counting as a tap on the dimmed area.
  void panelViewDidTap() {}

 protected:
  void viewDidLoad() override;
};
