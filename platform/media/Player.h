#pragma once

#include "platform/media/PlayerItem.h"

#include <functional>
#include <map>
#include <memory>

namespace dispatch {
class RepeatingTimer;
}

namespace media {

// Plays one PlayerItem at a time: rate (0 paused, 1 playing), seeking with a completion, the
// current time, volume and mute, and periodic time reports. Call it on the main thread only;
// completions and time observers run on the main queue.
class Player {
 public:
  enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

  static std::shared_ptr<Player> make(std::shared_ptr<PlayerItem> item = nullptr);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
  // The old item is paused and let go; its pending seek completions run with false.
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

  // Playing starts once the item is ready, when it is not yet.
  void play();
  void pause();
  float rate() const { return rate_; }
  void setRate(float rate);
  TimeControlStatus timeControlStatus() const;

  // `completion(finished)`: true once the item shows the target, false when a later seek or a
  // new item overtook it.
  void seek(double seconds, std::function<void(bool finished)> completion = nullptr);
  double currentTime() const;  // seconds, 0 without an item

  float volume() const { return volume_; }
  void setVolume(float volume);
  bool isMuted() const { return muted_; }
  void setMuted(bool muted);

  // `block(time)` every `interval` seconds of the main queue's clock, while the observer lives.
  int addPeriodicTimeObserver(double interval, std::function<void(double time)> block);
  void removeTimeObserver(int token);

 private:
  Player() = default;
  void attach();
  void finishSeeks(uint64_t upTo);

  std::shared_ptr<PlayerItem> item_;
  float rate_ = 0;
  float volume_ = 1.0f;
  bool muted_ = false;
  std::map<uint64_t, std::function<void(bool)>> seeks_;
  std::map<int, std::shared_ptr<dispatch::RepeatingTimer>> timeObservers_;
  int nextToken_ = 1;
};

}  // namespace media
