/*
 * Keeps one process-wide volume and reports its changes. The volume is atomic, so reading it takes
 * no lock; the mutex guards the observers and the token counter.
 */
#include "platform/media/AudioSession.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace media {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

void AudioSession::setOutputVolume(float volume) {
  const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (volume_.exchange(clamped) == clamped) return;
  // Observers run from copies, outside the lock, so they may add or remove observers; one just
  // removed may still be called.
  std::vector<VolumeObserver> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(clamped);
}

int AudioSession::addVolumeObserver(VolumeObserver observer) {
  std::lock_guard lock(mutex_);
  observers_.emplace(nextToken_, std::move(observer));
  return nextToken_++;
}

void AudioSession::removeVolumeObserver(int token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

}  // namespace media
