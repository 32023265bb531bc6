/*
 * Plays one web address full screen and keeps the views current by polling the player. The
 * constructor makes the player, loadView builds the views and their handlers, and viewWillAppear
 * prepares the player once and starts a repeating timer. That timer, the player's state
 * notification and the play button all end in refresh, which copies picture, playing state and
 * position into the views. During a drag, scrubbing_ keeps refresh away from the slider's position
 * and the times, until the release seeks. Handlers hold the controller weakly, so neither timer
 * nor views keep it alive.
 */
#include "platform/media/MoviePlayerViewController.h"

#include "platform/dispatch/RepeatingTimer.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MediaPlayerOptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace media {

namespace {

constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
// The bars lie over the picture and let it show through.
constexpr graphics::Color kBarColor{0.1, 0.1, 0.1, 0.75};
constexpr double kTimeLabelWidth = 64;
constexpr double kDoneWidth = 64;
constexpr double kMargin = 8;

// "07:09", "1:02:03"; a time that is not known (not finite, negative) shows as "00:00".
std::string formatTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "00:00";
  // The fraction is cut off, not rounded: 3723.9 becomes 3723, which is 1 hour, 2 minutes and 3
  // seconds and shows as "1:02:03".
  const auto whole = static_cast<long long>(seconds);
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", minutes, rest);
  }
  return text;
}

// The play and pause marks as template images, 22 points square, for the button's tint to fill.
// Drawn here because the phone's player brings its own artwork and the resource bundle has none
// for it. Each pixel is covered by 4 × 4 samples, which smooths the triangle's slanted edges.
graphics::Image transportGlyph(bool pause) {
  constexpr int side = 44;  // pixels at scale 2
  constexpr int samples = 4;
  const auto inside = [pause](double x, double y) {
    // Two bars, each 6 pixels wide and 22 high, placed evenly about the centre at x = 22.
    if (pause) return y >= 11 && y <= 33 && ((x >= 13 && x <= 19) || (x >= 25 && x <= 31));
    // A triangle pointing right: (14, 10), (34, 22), (14, 34).
    if (x < 14 || x > 34) return false;
    // Half the triangle's height at this x, falling from 12 at the left edge to 0 at the tip. At x
    // = 24 it is 6, so y from 16 to 28 is inside.
    const double half = 12 * (34 - x) / 20;
    return std::fabs(y - 22) <= half;
  };
  std::vector<uint8_t> pixels(side * side * 4, 0);
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      int covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Samples sit at the centres of the sixteen subcells, at offsets 0.125, 0.375, 0.625 and
          // 0.875 each way. A hit adds 1.
          covered += inside(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples);
        }
      }
      uint8_t* pixel = &pixels[std::size_t(py * side + px) * 4];
      // The colour is white everywhere and the shape lies in the alpha alone, which is what a
      // template image is tinted through. A pixel with 8 of 16 samples covered gets alpha 127.
      pixel[0] = pixel[1] = pixel[2] = 255;
      pixel[3] = static_cast<uint8_t>(255 * covered / (samples * samples));
    }
  }
  auto image = graphics::Image::fromRGBA(side, side, pixels, side * 4);
  return image->withScale(2).withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate);
}

ui::LabelPtr makeTimeLabel() {
  auto label = ui::Label::make();
  label->setFont(graphics::Font::system(13));
  label->setTextColor(kWhite);
  label->setTextAlignment(ui::TextAlignment::center);
  label->setText(formatTime(0));
  return label;
}

ui::ContentMode contentModeOf(MediaPlayerController::ScalingMode mode) {
  switch (mode) {
    case MediaPlayerController::ScalingMode::aspectFill:
      return ui::ContentMode::scaleAspectFill;
    case MediaPlayerController::ScalingMode::fill:
      return ui::ContentMode::scaleToFill;
    case MediaPlayerController::ScalingMode::none:
      return ui::ContentMode::center;
    case MediaPlayerController::ScalingMode::aspectFit:
      // Leaves the switch for the return below, which also serves as the fallback for a value
      // outside the enumerators.
      break;
  }
  return ui::ContentMode::scaleAspectFit;
}

}  // namespace

MoviePlayerViewController::MoviePlayerViewController(std::string contentUrl) : contentUrl_(std::move(contentUrl)) {
  setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  // For an address that is refused player_ stays null, so the other methods check it before use.
  if (!foundation::webAddressWithHost(contentUrl_)) return;
  player_ = MediaPlayerController::make(contentUrl_, MediaPlayerOptions::defaultOptions());
  player_->controlStyle = MediaPlayerController::ControlStyle::fullscreen;
  player_->shouldAutoplay = true;
}

// Timer, observer and player may each be missing here, as the screen may never have loaded or
// appeared. The callbacks' weak pointers no longer lock at this point, so nothing posted during
// the shutdown can reach this object.
MoviePlayerViewController::~MoviePlayerViewController() {
  if (timer_) timer_->invalidate();
  if (stateObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(stateObserver_);
  if (player_) player_->shutdown();
}

void MoviePlayerViewController::loadView() {
  auto root = ui::View::make();
  root->setBackgroundColor(kBlack);
  root->setClipsToBounds(true);

  picture_ = std::make_shared<ui::ImageView>();
  picture_->setUserInteractionEnabled(false);
  picture_->setClipsToBounds(true);
  // The scaling mode, like the control style further down, is read only while the view loads; a
  // change must be made before that to show.
  picture_->setContentMode(player_ ? contentModeOf(player_->scalingMode) : ui::ContentMode::scaleAspectFit);
  root->addSubview(picture_);

  topBar_ = ui::View::make();
  topBar_->setBackgroundColor(kBarColor);
  topBar_->setTintColor(kWhite);
  root->addSubview(topBar_);
  bottomBar_ = ui::View::make();
  bottomBar_->setBackgroundColor(kBarColor);
  bottomBar_->setTintColor(kWhite);
  root->addSubview(bottomBar_);

  doneButton_ = ui::Button::make(ui::ButtonType::system);
  doneButton_->setTitle("Done", ui::ControlState::normal);
  doneButton_->titleLabel()->setFont(graphics::Font::boldSystem(15));
  // The controller owns these views, so a strong pointer in their handlers would form a cycle and
  // neither would be freed. The weak pointer locks only if a shared_ptr owns the controller, which
  // is why screens are created through make.
  std::weak_ptr<ViewController> weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<MoviePlayerViewController>(weak.lock()); };
  doneButton_->addTarget(this, ui::ControlEvent::touchUpInside, [self] {
    if (auto controller = self()) controller->done();
  });
  topBar_->addSubview(doneButton_);

  elapsedLabel_ = makeTimeLabel();
  remainingLabel_ = makeTimeLabel();
  topBar_->addSubview(elapsedLabel_);
  topBar_->addSubview(remainingLabel_);

  positionSlider_ = std::make_shared<ui::Slider>();
  positionSlider_->setMinimumTrackTintColor(kWhite);
  positionSlider_->setMaximumTrackTintColor(graphics::Color{1, 1, 1, 0.3});
  positionSlider_->setEnabled(false);  // until the duration is known
  positionSlider_->addTarget(this, ui::ControlEvent::touchDown, [self] {
    if (auto controller = self()) controller->scrubbing_ = true;
  });
  // A drag only updates the time labels; the player is not asked to seek until the finger lifts.
  positionSlider_->addTarget(this, ui::ControlEvent::valueChanged, [self] {
    if (auto controller = self()) controller->showTimes(controller->positionSlider_->value());
  });
  // Connected to all three ways a touch can end: were one missed, scrubbing_ would stay true and
  // refresh would stop moving the slider. The check of scrubbing_ means that only a touch that
  // began on the slider seeks, and only once.
  const auto endScrub = [self] {
    auto controller = self();
    if (!controller || !controller->scrubbing_) return;
    controller->scrubbing_ = false;
    if (controller->player_) controller->player_->setCurrentPlaybackTime(controller->positionSlider_->value());
  };
  positionSlider_->addTarget(this, ui::ControlEvent::touchUpInside, endScrub);
  positionSlider_->addTarget(this, ui::ControlEvent::touchUpOutside, endScrub);
  positionSlider_->addTarget(this, ui::ControlEvent::touchCancel, endScrub);
  topBar_->addSubview(positionSlider_);

  // Selected while playing: it then offers to pause.
  playPauseButton_ = ui::Button::make(ui::ButtonType::custom);
  playPauseButton_->setImage(transportGlyph(false), ui::ControlState::normal);
  playPauseButton_->setImage(transportGlyph(true), ui::ControlState::selected);
  playPauseButton_->addTarget(this, ui::ControlEvent::touchUpInside, [self] {
    if (auto controller = self()) controller->togglePlayback();
  });
  bottomBar_->addSubview(playPauseButton_);

  // Without a player only Done remains; with a player that wants no controls, only the picture.
  const bool playable = player_ != nullptr;
  for (const ui::ViewPtr& control : {ui::ViewPtr(elapsedLabel_), ui::ViewPtr(remainingLabel_),
                                     ui::ViewPtr(positionSlider_), ui::ViewPtr(bottomBar_)}) {
    control->setHidden(!playable);
  }
  if (playable && player_->controlStyle == MediaPlayerController::ControlStyle::none) {
    topBar_->setHidden(true);
    bottomBar_->setHidden(true);
  }
  setView(root);

  if (!player_) return;
  // Delivery on the main queue matters because refresh changes views. It also updates the play
  // button while no timer is running.
  stateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      this, MediaPlayerController::playbackStateDidChangeNotification,
      foundation::NotificationCenter::Delivery::mainQueue,
      [self](const foundation::Notification&) {
        if (auto controller = self()) controller->refresh();
      },
      player_);
}

void MoviePlayerViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The screen can appear more than once, but the player is prepared only the first time. The
  // timer, in contrast, is made again after each disappearance.
  if (player_ && !prepared_) {
    prepared_ = true;
    player_->prepareToPlay();
  }
  // Appearing again without having disappeared keeps the running timer; a second one would double
  // the polling.
  if (timer_ && timer_->isValid()) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  timer_ = dispatch::RepeatingTimer::scheduled(refreshInterval, true, [weak](dispatch::RepeatingTimer& timer) {
    if (auto controller = weak.lock()) {
      static_cast<MoviePlayerViewController&>(*controller).refresh();
    } else {
      // With the controller gone there is nothing left to update, so the repeating timer ends
      // itself.
      timer.invalidate();
    }
  });
}

void MoviePlayerViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  // Only the polling stops here. The player is neither paused nor shut down.
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void MoviePlayerViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  const ui::ViewPtr& root = view();
  const graphics::Size size = root->bounds().size;
  const ui::EdgeInsets safe = root->safeAreaInsets();
  picture_->setFrame({{0, 0}, size});

  // The bars' backgrounds reach the screen's edges, while their controls stay inside the safe
  // area: with a top inset of 47 the top bar is 91 high and its row starts at 47.
  const double topHeight = safe.top + topBarHeight;
  topBar_->setFrame({{0, 0}, {size.width, topHeight}});
  const double rowY = safe.top;
  const double left = safe.left + kMargin;
  const double right = size.width - safe.right - kMargin;
  doneButton_->setFrame({{left, rowY}, {kDoneWidth, topBarHeight}});
  const double elapsedX = left + kDoneWidth;
  elapsedLabel_->setFrame({{elapsedX, rowY}, {kTimeLabelWidth, topBarHeight}});
  remainingLabel_->setFrame({{right - kTimeLabelWidth, rowY}, {kTimeLabelWidth, topBarHeight}});
  const double sliderX = elapsedX + kTimeLabelWidth;
  // The slider takes what the fixed-width controls leave. At width 390 with no side insets it runs
  // from 136 to 318, so 182 wide. Below 208 the difference would turn negative, hence the floor of
  // zero.
  const double sliderWidth = std::max(0.0, right - kTimeLabelWidth - sliderX);
  const double sliderHeight = ui::Slider::intrinsicHeight;
  positionSlider_->setFrame({{sliderX, rowY + (topBarHeight - sliderHeight) / 2}, {sliderWidth, sliderHeight}});

  const double bottomHeight = bottomBarHeight + safe.bottom;
  bottomBar_->setFrame({{0, size.height - bottomHeight}, {size.width, bottomHeight}});
  // Placed in the bar's own coordinates and centred in its upper 64 points, so it starts 10 below
  // the bar's top; the bottom inset only lengthens the bar beneath it.
  playPauseButton_->setFrame(
      {{(size.width - controlSize) / 2, (bottomBarHeight - controlSize) / 2}, {controlSize, controlSize}});
}

void MoviePlayerViewController::refresh() {
  if (!player_ || !isViewLoaded()) return;
  // Comparing counts spares fetching a picture on passes where none is new. The count is read
  // before the picture: if a newer one arrives in between, the next pass fetches again instead of
  // missing it.
  const uint64_t count = player_->frameCount();
  if (count != shownFrame_) {
    shownFrame_ = count;
    graphics::Image frame = player_->currentFrame();
    // A null picture leaves the last one on screen.
    if (!frame.isNull()) picture_->setImage(std::move(frame));
  }
  showPlaying(player_->isPlaying());

  const double duration = player_->duration();
  const bool seekable = std::isfinite(duration) && duration > 0;
  positionSlider_->setEnabled(seekable);
  // The range is brought up to date before the value below, so the position is set against the
  // current duration.
  if (seekable && positionSlider_->maximumValue() != duration) positionSlider_->setMaximumValue(duration);
  // While a finger holds the slider, its position and the times belong to the drag; picture and
  // playing state above are still refreshed.
  if (scrubbing_) return;
  const double elapsed = player_->currentPlaybackTime();
  if (seekable) positionSlider_->setValue(elapsed);
  showTimes(elapsed);
}

// Takes the time as an argument because it has two sources: the player's position from refresh and
// the slider's value during a drag. With a duration of 200 and 75 elapsed, the labels read "01:15"
// and "-02:05".
void MoviePlayerViewController::showTimes(double elapsed) {
  const double duration = player_ ? player_->duration() : 0;
  const std::string shownElapsed = formatTime(elapsed);
  // A position past the end counts as the end, so the remainder stops at zero instead of going
  // negative.
  const double remaining = duration - std::min(elapsed, duration);
  const std::string shownRemaining =
      std::isfinite(duration) && duration > 0 ? "-" + formatTime(remaining) : formatTime(duration);
  // Labels ask for display and layout on every change: set only what differs.
  if (elapsedLabel_->text() != shownElapsed) elapsedLabel_->setText(shownElapsed);
  if (remainingLabel_->text() != shownRemaining) remainingLabel_->setText(shownRemaining);
}

void MoviePlayerViewController::showPlaying(bool playing) {
  if (playPauseButton_->isSelected() != playing) playPauseButton_->setSelected(playing);
}

void MoviePlayerViewController::togglePlayback() {
  if (!player_) return;
  if (player_->isPlaying()) {
    player_->pause();
  } else {
    player_->play();
  }
  // Updates the button at once instead of at the next timer pass.
  refresh();
}

// Stops the player before the dismissal starts and ends the polling, so the timer does no work
// while the screen goes away. Clearing timer_ here is fine for viewDidDisappear and the
// destructor, which both accept a null one; the player itself is shut down only in the destructor.
void MoviePlayerViewController::done() {
  if (player_) player_->stopForUserExit();
  if (timer_) timer_->invalidate();
  timer_.reset();
  dismiss(true);
}

}  // namespace media
