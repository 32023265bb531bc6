/*
 * Holds the playback record together with the time it was set, and computes the position from the
 * two when asked, so no timer is needed. A set updates record, time and revision before any
 * observer is called, so observers see the new state.
 */
#include "platform/media/NowPlayingInfo.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"

namespace media {

NowPlayingInfoCenter& NowPlayingInfoCenter::shared() {
  static NowPlayingInfoCenter center;
  return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
  info_ = std::move(info);
  setTime_ = dispatch::main().now();
  ++revision_;
  // A copy: an observer may add or remove observers while it is told.
  const auto observers = observers_;
  for (const auto& [token, observer] : observers) observer();
}

std::optional<double> NowPlayingInfoCenter::currentElapsedTime() const {
  if (!info_ || !info_->elapsedPlaybackTime) return std::nullopt;
  const double rate = info_->playbackRate.value_or(0.0);
  // Set at 10 seconds with rate 1, the position is 15 five seconds later, or 12 if that is the
  // duration.
  double position = *info_->elapsedPlaybackTime + rate * (dispatch::main().now() - setTime_);
  if (info_->playbackDuration && *info_->playbackDuration > 0) {
    position = std::min(position, *info_->playbackDuration);
  }
  return std::max(position, 0.0);
}

NowPlayingInfoCenter::ObserverToken NowPlayingInfoCenter::addObserver(std::function<void()> observer) {
  const auto token = nextToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void NowPlayingInfoCenter::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

// The revision and the token counter run on, so a token from before the reset never matches a
// later observer.
void NowPlayingInfoCenter::resetForTesting() {
  info_.reset();
  setTime_ = 0;
  observers_.clear();
}

// `records_` is constructed after `token_`; this works because `addObserver` only stores the
// callback.
NowPlayingInfoRecorder::NowPlayingInfoRecorder(NowPlayingInfoCenter& center)
    : center_(center), token_(center.addObserver([this] { records_.push_back(center_.nowPlayingInfo()); })) {}

NowPlayingInfoRecorder::~NowPlayingInfoRecorder() {
  center_.removeObserver(token_);
}

}  // namespace media
