#include "platform/ui/Slider.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ui {

namespace {

constexpr graphics::Color kDefaultThumbColor{1, 1, 1, 1};

}  // namespace

Slider::Slider() : Slider(graphics::Rect{}) {}

Slider::Slider(const graphics::Rect& frame) : Control(frame), thumb_(std::make_shared<ImageView>()) {
  thumb_->setUserInteractionEnabled(false);
  addSubview(thumb_);
  updateThumb(false);
}

void Slider::setValue(double value, bool animated) {
  if (!std::isfinite(value)) return;
  const double clamped = std::clamp(value, minimumValue_, maximumValue_);
  if (clamped == value_) return;
  value_ = clamped;
  updateThumb(animated);
  setNeedsDisplay();
}

void Slider::setMinimumValue(double value) {
  if (!std::isfinite(value)) return;
  minimumValue_ = value;
  maximumValue_ = std::max(maximumValue_, value);
  value_ = std::clamp(value_, minimumValue_, maximumValue_);
  updateThumb(false);
  setNeedsDisplay();
}

void Slider::setMaximumValue(double value) {
  if (!std::isfinite(value)) return;
  maximumValue_ = value;
  minimumValue_ = std::min(minimumValue_, value);
  value_ = std::clamp(value_, minimumValue_, maximumValue_);
  updateThumb(false);
  setNeedsDisplay();
}

void Slider::setMinimumTrackTintColor(std::optional<graphics::Color> color) {
  minimumTrackTintColor_ = color;
  setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(std::optional<graphics::Color> color) {
  maximumTrackTintColor_ = color;
  setNeedsDisplay();
}

void Slider::setThumbTintColor(std::optional<graphics::Color> color) {
  thumbTintColor_ = color;
  updateThumb(false);
}

std::optional<graphics::Image> Slider::lookUp(const ImageTable& table, ControlState state) {
  if (auto it = table.find(state); it != table.end()) return it->second;
  // A combined state falls back to its single parts before normal.
  for (ControlState part : {ControlState::highlighted, ControlState::disabled, ControlState::selected}) {
    if (state & part) {
      if (auto it = table.find(part); it != table.end()) return it->second;
    }
  }
  if (auto it = table.find(ControlState::normal); it != table.end()) return it->second;
  return std::nullopt;
}

std::optional<graphics::Image> Slider::thumbImage(ControlState state) const {
  return lookUp(thumbImages_, state);
}

void Slider::setThumbImage(std::optional<graphics::Image> image, ControlState state) {
  if (image) {
    thumbImages_[state] = *image;
  } else {
    thumbImages_.erase(state);
  }
  updateThumb(false);
}

std::optional<graphics::Image> Slider::minimumTrackImage(ControlState state) const {
  return lookUp(minimumTrackImages_, state);
}

void Slider::setMinimumTrackImage(std::optional<graphics::Image> image, ControlState state) {
  if (image) {
    minimumTrackImages_[state] = *image;
  } else {
    minimumTrackImages_.erase(state);
  }
  updateThumb(false);
  setNeedsDisplay();
}

std::optional<graphics::Image> Slider::maximumTrackImage(ControlState state) const {
  return lookUp(maximumTrackImages_, state);
}

void Slider::setMaximumTrackImage(std::optional<graphics::Image> image, ControlState state) {
  if (image) {
    maximumTrackImages_[state] = *image;
  } else {
    maximumTrackImages_.erase(state);
  }
  updateThumb(false);
  setNeedsDisplay();
}

graphics::Size Slider::thumbSize() const {
  if (auto image = currentThumbImage()) return image->size();
  return {defaultThumbDiameter, defaultThumbDiameter};
}

graphics::Rect Slider::trackRect(const graphics::Rect& bounds) const {
  double height = trackHeight;
  if (auto image = currentMinimumTrackImage()) height = std::max(height, image->size().height);
  if (auto image = currentMaximumTrackImage()) height = std::max(height, image->size().height);
  return {{bounds.origin.x, bounds.origin.y + (bounds.size.height - height) / 2}, {bounds.size.width, height}};
}

double Slider::fraction(double value) const {
  const double range = maximumValue_ - minimumValue_;
  return range > 0 ? std::clamp((value - minimumValue_) / range, 0.0, 1.0) : 0.0;
}

graphics::Rect Slider::thumbRect(const graphics::Rect& bounds, const graphics::Rect& track, double value) const {
  const graphics::Size size = thumbSize();
  const double travel = std::max(track.size.width - size.width, 0.0);
  const double x = track.origin.x + travel * fraction(value);
  const double y = bounds.origin.y + (bounds.size.height - size.height) / 2;
  return {{x, y}, size};
}

graphics::Size Slider::intrinsicContentSize() const {
  return {noIntrinsicMetric, std::max(intrinsicHeight, thumbSize().height)};
}

void Slider::layoutSubviews() {
  Control::layoutSubviews();
  updateThumb(false);
}

void Slider::updateThumb(bool animated) {
  const graphics::Rect rect = thumbRect(bounds(), trackRect(bounds()), value_);
  if (auto image = currentThumbImage()) {
    thumb_->setImage(image);
    thumb_->setBackgroundColor(std::nullopt);
    thumb_->setCornerRadius(0);
  } else {
    thumb_->setImage(std::nullopt);
    thumb_->setBackgroundColor(thumbTintColor_.value_or(kDefaultThumbColor));
    thumb_->setCornerRadius(rect.size.width / 2);
  }
  if (animated) {
    View::animate(valueAnimationDuration, [&] { thumb_->setFrame(rect); });
  } else {
    thumb_->setFrame(rect);
  }
}

bool Slider::beginTracking(const Touch& touch) {
  const graphics::Point location = touch.locationIn(this);
  const graphics::Rect track = trackRect(bounds());
  const graphics::Rect thumb = thumbRect(bounds(), track, value_);
  // A finger takes the thumb over a fingertip's width; a pointer where the thumb is drawn, so that
  // a click just beside it moves it there.
  const double padX = touch.source == TouchSource::pointer ? 0 : std::max(minimumTouchSize - thumb.size.width, 0.0) / 2;
  const double padY = std::max(minimumTouchSize - thumb.size.height, 0.0) / 2;
  const bool onThumb = location.x >= thumb.origin.x - padX && location.x <= thumb.origin.x + thumb.size.width + padX &&
                       location.y >= thumb.origin.y - padY && location.y <= thumb.origin.y + thumb.size.height + padY;
  // A thumb as wide as the track has nowhere to go, and an empty range (an item of unknown
  // length) no value to give: neither takes the touch.
  if (maximumValue_ <= minimumValue_) return false;
  if (!onThumb && track.size.width <= thumb.size.width) return false;
  grabOffset_ = onThumb ? location.x - (thumb.origin.x + thumb.size.width / 2) : 0;
  grabX_ = onThumb ? std::optional<double>(location.x) : std::nullopt;
  jumpPending_ = !onThumb;
  valueAtTouchDown_ = value_;
  return true;
}

void Slider::touchesBegan(const TouchSet& touches) {
  // A touchDown action may drop the last reference to the slider, or end the tracking.
  ViewPtr keep = sharedView();
  Control::touchesBegan(touches);
  // The thumb goes to a touch on the track only after touchDown, so that whoever acts on
  // touchDown (a seek bar that stops following the playback) sees the press before the value.
  if (!std::exchange(jumpPending_, false) || !isTracking()) return;
  if (trackTo(*touches.front()) && continuous_) sendActions(ControlEvent::valueChanged);
}

bool Slider::trackTo(const Touch& touch) {
  const graphics::Rect track = trackRect(bounds());
  const double width = thumbSize().width;
  const double travel = track.size.width - width;
  if (travel <= 0) return false;
  const double x = touch.locationIn(this).x;
  const double old = value_;
  if (grabX_ && x == *grabX_) {
    // Back where the thumb was taken: its own value, not the one its place rounds to (a click
    // on the thumb changes nothing).
    setValue(valueAtTouchDown_);
    return value_ != old;
  }
  const double center = x - grabOffset_;
  const double f = std::clamp((center - track.origin.x - width / 2) / travel, 0.0, 1.0);
  setValue(minimumValue_ + f * (maximumValue_ - minimumValue_));
  return value_ != old;
}

bool Slider::continueTracking(const Touch& touch) {
  if (trackTo(touch) && continuous_) sendActions(ControlEvent::valueChanged);
  return true;
}

void Slider::endTracking(const Touch& touch) {
  const bool changed = trackTo(touch);
  if (continuous_ ? changed : value_ != valueAtTouchDown_) sendActions(ControlEvent::valueChanged);
}

void Slider::cancelTracking() {
  if (!continuous_ && value_ != valueAtTouchDown_) sendActions(ControlEvent::valueChanged);
}

void Slider::stateDidChange() {
  // The highlighted thumb image shows while the finger is on the thumb.
  updateThumb(false);
  setNeedsDisplay();
}

}  // namespace ui
