/*
 * Builds a vertical volume pop-up with its dimming layer and turns presses, holds and volume keys
 * into a value from 0 to 100. A press on plus or minus starts a delayed step that reschedules
 * itself; letting go cancels it, settles the value and tells the delegate once if it changed. Mute
 * keeps the value and remembers it for the system output. While the pop-up is shown with capture,
 * an off-screen system volume view lets it set the output and a key handler reports the hardware
 * keys; hiding or removing the pop-up gives both up.
 */
#include "app/Views/VolumeView.h"

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using ui::LayoutAttribute;
using ui::LayoutConstraint;
using ui::LayoutRelation;

// Seconds before a press counts as a hold, then seconds between the steps of that hold. A button
// held for 0.65 s steps at about 0.4, 0.5 and 0.6, so 50 becomes 53.
constexpr double firstHoldDelay = 0.4;
constexpr double repeatHoldDelay = 0.1;
// The value of a pop-up that is off shows faint.
constexpr double disabledValueAlpha = 0.35;

ui::LayoutConstraintPtr equal(const ui::ViewPtr& a, LayoutAttribute attributeA, const ui::ViewPtr& b,
                              LayoutAttribute attributeB, double constant = 0) {
  return LayoutConstraint::make(a, attributeA, LayoutRelation::equal, b, attributeB, 1, constant);
}

ui::LayoutConstraintPtr fixed(const ui::ViewPtr& view, LayoutAttribute attribute, double constant) {
  return LayoutConstraint::make(view, attribute, LayoutRelation::equal, constant);
}

// A missing picture is logged and counts as 0 wide, so the layout can still be built from the
// result.
double pictureWidth(const std::optional<graphics::Image>& picture, const char* name) {
  if (!picture) {
    advancedLogger.error("volume pop-up: picture {} is missing", name);
    return 0;
  }
  return picture->size().width;
}

}  // namespace

// Construction has two stages because build needs a shared pointer to the view itself, which does
// not exist yet inside the constructor. The private constructor also rules out make_shared here.
std::shared_ptr<VolumeView> VolumeView::create(const ui::ViewPtr& container, const ui::ViewPtr& anchor) {
  auto view = std::shared_ptr<VolumeView>(new VolumeView());
  view->build(container, anchor);
  return view;
}

void VolumeView::build(const ui::ViewPtr& container, const ui::ViewPtr& anchor) {
  auto self = std::static_pointer_cast<VolumeView>(sharedView());
  std::weak_ptr<VolumeView> weak = self;
  // Wraps a member function as a button action. The view owns its buttons, so an action holding
  // the view strongly would keep both alive for good; the weak pointer avoids that and makes a
  // late call do nothing.
  const auto action = [weak](void (VolumeView::*member)()) {
    return [weak, member] {
      if (auto view = weak.lock()) (view.get()->*member)();
    };
  };
  // A press has to end wherever the finger lifts, and also when the touch is cancelled; otherwise
  // the repeating step would go on with nobody holding the button.
  constexpr auto upEvents = ui::ControlEvent::touchUpInside | ui::ControlEvent::touchUpOutside |
                            ui::ControlEvent::touchCancel;

  // The dimming layer over the whole container closes the pop-up when tapped.
  container->addSubview(outView);
  outView->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({equal(outView, LayoutAttribute::top, container, LayoutAttribute::top),
                              equal(outView, LayoutAttribute::bottom, container, LayoutAttribute::bottom),
                              equal(outView, LayoutAttribute::left, container, LayoutAttribute::left),
                              equal(outView, LayoutAttribute::right, container, LayoutAttribute::right)});
  outView->setBackgroundColor(graphics::Color{0, 0, 0, 0.3});
  // The layer goes into the container before the pop-up does, so the pop-up and its buttons lie
  // above it and get their own touches.
  outView->addTarget(this, ui::ControlEvent::touchUpInside, action(&VolumeView::hide));

  const auto background = graphics::Image::named("TableView_VolumeControl_bg");
  const double w = pictureWidth(background, "TableView_VolumeControl_bg");
  const graphics::Size backgroundSize = background ? background->size() : graphics::Size{};

  container->addSubview(self);
  setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({equal(self, LayoutAttribute::bottom, anchor, LayoutAttribute::top),
                              equal(self, LayoutAttribute::centerX, anchor, LayoutAttribute::centerX),
                              fixed(self, LayoutAttribute::width, backgroundSize.width),
                              fixed(self, LayoutAttribute::height, backgroundSize.height)});

  addSubview(backImage);
  backImage->setTranslatesAutoresizingMaskIntoConstraints(false);
  backImage->setImage(background);
  LayoutConstraint::activate({equal(backImage, LayoutAttribute::top, self, LayoutAttribute::top),
                              equal(backImage, LayoutAttribute::bottom, self, LayoutAttribute::bottom),
                              equal(backImage, LayoutAttribute::left, self, LayoutAttribute::left),
                              equal(backImage, LayoutAttribute::right, self, LayoutAttribute::right)});

  const auto muteImage = graphics::Image::named("TableView_VolumeControl_3");
  // The space on either side of the mute picture inside a button. With a background 50 wide and a
  // mute picture 30 wide, gap is 10.
  const double gap = (w - pictureWidth(muteImage, "TableView_VolumeControl_3")) / 2;

  // Each button is a square as wide as the background, centred across; the caller adds the one
  // vertical constraint that is still open.
  const auto placeButton = [&](const std::shared_ptr<ui::Button>& button) {
    addSubview(button);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    LayoutConstraint::activate({equal(button, LayoutAttribute::centerX, self, LayoutAttribute::centerX),
                                fixed(button, LayoutAttribute::width, w), fixed(button, LayoutAttribute::height, w)});
  };

  placeButton(muteButton);
  equal(muteButton, LayoutAttribute::top, self, LayoutAttribute::top)->setActive(true);
  muteButton->setImage(muteImage, ui::ControlState::normal);
  muteButton->setImage(graphics::Image::named("TableView_VolumeControl_4"), ui::ControlState::selected);
  muteButton->addTarget(this, ui::ControlEvent::touchUpInside, action(&VolumeView::onMute));

  placeButton(increaseButton);
  // With w at 50 and gap at 10, plus starts 80 points below the top: the mute button's 50, then
  // three gaps.
  equal(increaseButton, LayoutAttribute::top, self, LayoutAttribute::top, w + 3 * gap)->setActive(true);
  increaseButton->setImage(graphics::Image::named("TableView_VolumeControl_1"), ui::ControlState::normal);
  increaseButton->addTarget(this, ui::ControlEvent::touchDown, action(&VolumeView::onIncreaseDown));
  increaseButton->addTarget(this, upEvents, action(&VolumeView::onIncreaseUp));

  placeButton(decreaseButton);
  equal(decreaseButton, LayoutAttribute::bottom, self, LayoutAttribute::bottom)->setActive(true);
  decreaseButton->setImage(graphics::Image::named("TableView_VolumeControl_2"), ui::ControlState::normal);
  decreaseButton->addTarget(this, ui::ControlEvent::touchDown, action(&VolumeView::onDecreaseDown));
  decreaseButton->addTarget(this, upEvents, action(&VolumeView::onDecreaseUp));

  addSubview(valueText);
  valueText->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Half of plus's top offset below the centre is the middle between the top of plus and the
  // bottom of the pop-up. At a height of 230 with plus starting at 80, that is 115 + 40 = 155,
  // midway between 80 and 230.
  LayoutConstraint::activate({equal(valueText, LayoutAttribute::centerX, self, LayoutAttribute::centerX),
                              equal(valueText, LayoutAttribute::centerY, self, LayoutAttribute::centerY,
                                    (w + 3 * gap) / 2)});
  valueText->setFont(graphics::Font::named("HelveticaNeue-Light", 14));
  // Dark on the light panel of the background picture.
  valueText->setTextColor(graphics::Color{0x0B / 255.0, 0x12 / 255.0, 0x20 / 255.0, 1});

  setHidden(true);
  outView->setHidden(true);
}

// Changes the number and its label without telling the delegate or touching the system output, so
// an owner can call it without hearing its own change back.
void VolumeView::setValue(int value) {
  value_ = std::clamp(value, 0, 100);
  valueText->setText(std::to_string(value_));
}

void VolumeView::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // Switching off in the middle of a press stops the repeat here, and the release that follows
  // returns early without a report. The dimming layer is left enabled, so the pop-up can still be
  // closed.
  if (!enabled) {
    cancelPendingStep();
    isLongPress = false;
  }
  for (const auto& button : {muteButton, increaseButton, decreaseButton}) button->setEnabled(enabled);
  valueText->setAlpha(enabled ? 1 : disabledValueAlpha);
}

void VolumeView::show(bool capture) {
  if (capture) {
    // A second show without a hide between must not leave the first off-screen view behind.
    dropSystemVolume();
    constexpr double farAway = std::numeric_limits<float>::max();
    // The system volume view has no size and sits far outside the window, so it is attached but
    // unseen; setSystemVolume moves the slider inside it.
    systemVolumeView = std::make_shared<media::SystemVolumeView>(graphics::Rect{{farAway, farAway}, {0, 0}});
    if (const auto windows = ui::Window::windows(); !windows.empty()) windows.front()->addSubview(systemVolumeView);
    std::weak_ptr<VolumeView> weak = std::static_pointer_cast<VolumeView>(sharedView());
    const auto step = [weak] {
      if (auto view = weak.lock()) view->hardwareKeyStep();
    };
    // Both keys share one closure because hardwareKeyStep reads the resulting output volume
    // instead of counting steps, so the direction does not matter.
    handler = std::make_unique<media::VolumeButtonHandler>(step, step);
  }
  outView->setHidden(false);
  setHidden(false);
}

void VolumeView::hide() {
  outView->setHidden(true);
  setHidden(true);
  // Without this, a button still held while the pop-up closes would go on changing the hidden
  // value.
  cancelPendingStep();
  dropSystemVolume();
}

bool VolumeView::performEscape() {
  if (isHidden()) return false;
  hide();
  return true;
}

// Takes both views out of the container. Only build puts them there, so a removed pop-up is not
// shown again by show; a new one has to be created. A second call finds no superview and changes
// nothing.
void VolumeView::remove() {
  if (superview()) {
    removeFromSuperview();
    outView->removeFromSuperview();
  }
  dropSystemVolume();
}

// Ends the capture started by show(true); with nothing captured it does nothing. The view may have
// no superview, as show adds it only when a window exists.
void VolumeView::dropSystemVolume() {
  if (systemVolumeView && systemVolumeView->superview()) systemVolumeView->removeFromSuperview();
  systemVolumeView.reset();
  handler.reset();
}

void VolumeView::setSystemVolume(int value) {
  // Maps 0...100 to the slider's 0...1 and clamps: 45 gives 0.45, 130 gives 1. Without a capture
  // nothing is set, and only the first slider found is moved.
  const float volume = std::clamp(float(value) / 100.0f, 0.0f, 1.0f);
  if (!systemVolumeView) return;
  for (const auto& subview : systemVolumeView->subviews()) {
    if (auto slider = std::dynamic_pointer_cast<ui::Slider>(subview)) {
      slider->setContinuous(false);
      slider->setValue(volume);
      return;
    }
  }
}

void VolumeView::hardwareKeyStep() {
  const float volume = media::AudioSession::shared().outputVolume();
  // Rounded, not cut off: an output of 0.4375 shows as 44. Mute follows the exact output, so 0.004
  // shows as 0 without counting as muted.
  setValue(int(std::lround(volume * 100)));
  mute = volume == 0;
  muteButton->setSelected(mute);
}

void VolumeView::onMute() {
  if (!enabled_) return;
  mute = !mute;
  muteButton->setSelected(mute);
  // value_ is left alone, so the label keeps its number during mute. Muting at 40 stores 40 and
  // sets the output to 0; the next tap sets it back to 40.
  if (mute) prevValue = value_;
  if (auto owner = delegate.lock()) owner->muteDidChange(muteButton->isSelected());
  if (systemVolumeView) setSystemVolume(mute ? 0 : prevValue);
}

void VolumeView::onIncreaseDown() {
  pressDown(+1);
}

void VolumeView::onDecreaseDown() {
  pressDown(-1);
}

void VolumeView::onIncreaseUp() {
  release(+1);
}

void VolumeView::onDecreaseUp() {
  release(-1);
}

void VolumeView::cancelPendingStep() {
  if (longPressAsync) longPressAsync->cancel();
  longPressAsync.reset();
}

void VolumeView::pressDown(int step) {
  // A press replaces whatever step is still pending, so plus and minus cannot both be repeating.
  cancelPendingStep();
  if (!enabled_) return;
  // The starting point that release compares with to decide whether there is a change to report.
  previousValue = value_;
  std::weak_ptr<VolumeView> weak = std::static_pointer_cast<VolumeView>(sharedView());
  longPressAsync = dispatch::main().after(firstHoldDelay, [weak, step] {
    auto view = weak.lock();
    if (!view) return;
    view->isLongPress = true;
    view->holdStep(step);
  });
}

void VolumeView::holdStep(int step) {
  setValue(value_ + step);
  std::weak_ptr<VolumeView> weak = std::static_pointer_cast<VolumeView>(sharedView());
  // Each step stores its successor in longPressAsync, so cancelPendingStep finds the one that is
  // pending. At 0 or 100 the clamp holds the value while the timer runs on until the release.
  longPressAsync = dispatch::main().after(repeatHoldDelay, [weak, step] {
    if (auto view = weak.lock()) view->holdStep(step);
  });
}

void VolumeView::release(int step) {
  cancelPendingStep();
  if (!enabled_) return;
  // A short press has not stepped yet and takes its one step here; a hold has already stepped
  // through holdStep.
  if (!isLongPress) setValue(value_ + step);
  isLongPress = false;
  // Plus always ends mute; minus only while there is something left to hear.
  if (mute && (step > 0 || value_ > 0)) onMute();
  // Unmuting comes first because onMute sets the output back to prevValue. Muted at 40, plus makes
  // 41: the output goes to 40, then to 41. Muted at 100, plus only unmutes, as the value has not
  // moved.
  if (value_ != previousValue) {
    if (auto owner = delegate.lock()) owner->volumeDidChange(value_);
    if (systemVolumeView) setSystemVolume(value_);
  }
}
