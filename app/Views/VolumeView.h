#pragma once

#include <memory>

#include "platform/dispatch/WorkItem.h"
#include "platform/media/SystemVolumeView.h"
#include "platform/media/VolumeButtonHandler.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The owner of a volume pop-up: hears the user's changes (not the owner's own settings, nor the
// volume keys). Called on the main thread.
class VolumeViewDelegate {
 public:
  virtual ~VolumeViewDelegate() = default;
  virtual void volumeDidChange(int value) = 0;
  virtual void muteDidChange(bool isMuted) = 0;
};

// The vertical volume control that playback screens pop up above their volume button: mute at
// the top, plus, the value (0 to 100), minus at the bottom, over a dimming layer that closes it.
// Holding plus or minus repeats; the delegate hears one change per press, with the final value.
// With `show(true)` (the renderer is this computer) it also drives the app's output volume and
// follows the volume keys. Main thread only; delayed steps hold the pop-up weakly.
class VolumeView : public ui::View {
 public:
  // Builds the pop-up in `container`, above `anchor` (a view inside the container), hidden.
  static std::shared_ptr<VolumeView> create(const ui::ViewPtr& container, const ui::ViewPtr& anchor);

  void show(bool capture);
  void hide();
  void remove();
  // Escape closes the shown pop-up as a tap beside it does, and nothing under it.
  bool performEscape() override;
  void setSystemVolume(int value);

  // Off while the renderer does not answer: the buttons take no presses (a press under way ends
  // without a change) and the value shows dimmed, the last one the renderer gave.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }

  int value() const { return value_; }
  // Plus or minus is held down: the value is the user's until it is let go.
  bool isPressed() const { return longPressAsync != nullptr || isLongPress; }
  // Clamped to 0...100 and shown.
  void setValue(int value);

  // Button actions.
  void onMute();
  void onIncreaseDown();
  void onDecreaseDown();
  void onIncreaseUp();
  void onDecreaseUp();

  std::weak_ptr<VolumeViewDelegate> delegate;
  std::unique_ptr<media::VolumeButtonHandler> handler;
  std::shared_ptr<media::SystemVolumeView> systemVolumeView;
  int prevValue = 30;
  std::shared_ptr<ui::Button> outView = ui::Button::make();
  std::shared_ptr<ui::ImageView> backImage = std::make_shared<ui::ImageView>();
  std::shared_ptr<ui::Button> muteButton = ui::Button::make();
  std::shared_ptr<ui::Button> increaseButton = ui::Button::make();
  std::shared_ptr<ui::Button> decreaseButton = ui::Button::make();
  std::shared_ptr<ui::Label> valueText = ui::Label::make();
  dispatch::WorkItemPtr longPressAsync;
  bool isLongPress = false;
  // The owner sets it together with the mute button's selection.
  bool mute = false;
  int previousValue = 50;

 private:
  VolumeView() = default;
  void build(const ui::ViewPtr& container, const ui::ViewPtr& anchor);
  void pressDown(int step);
  void holdStep(int step);
  void release(int step);
  void cancelPendingStep();
  void hardwareKeyStep();
  void dropSystemVolume();

  int value_ = 50;
  bool enabled_ = true;
};
