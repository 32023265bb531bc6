#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Image.h"

namespace media {

// What the system shows about the item the app is playing: the desktop's media controls (the
// display layer publishes it as an MPRIS player) and anything else that asks. Every field may be
// absent; an empty text counts as absent.
struct NowPlayingInfo {
  std::string title;
  std::string artist;
  std::string albumTitle;
  std::optional<graphics::Image> artwork;
  std::optional<double> playbackDuration;  // seconds
  // The position in seconds at the moment the record is set; the system moves it on by itself at
  // `playbackRate`, so a player sets the record again only when its position jumps or its rate
  // changes.
  std::optional<double> elapsedPlaybackTime;
  std::optional<double> playbackRate;  // 1 playing, 0 paused
};

// The one shared now-playing record. Main thread only; observers are called synchronously on the
// main thread after every set or clear, in the order they were added.
class NowPlayingInfoCenter {
 public:
  static NowPlayingInfoCenter& shared();

  NowPlayingInfoCenter() = default;
  NowPlayingInfoCenter(const NowPlayingInfoCenter&) = delete;
  NowPlayingInfoCenter& operator=(const NowPlayingInfoCenter&) = delete;

  // Absent while nothing is playing.
  const std::optional<NowPlayingInfo>& nowPlayingInfo() const { return info_; }
  // Replaces the whole record (fields left out of the new one are gone), or clears it.
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info);
  void clearNowPlayingInfo() { setNowPlayingInfo(std::nullopt); }

  // Counts the sets and clears: tells one record from the next even when their fields are equal.
  std::size_t revision() const { return revision_; }
  // The position now, in seconds: the record's elapsed time moved on at its rate (none counts as
  // 0) for the main queue's time since it was set, kept within 0 and the duration when there is
  // one. Absent without a record or without an elapsed time.
  std::optional<double> currentElapsedTime() const;

  using ObserverToken = std::size_t;
  ObserverToken addObserver(std::function<void()> observer);
  void removeObserver(ObserverToken token);

  // --- Tests ---
  // No record, no observers.
  void resetForTesting();

 private:
  std::optional<NowPlayingInfo> info_;
  double setTime_ = 0;
  std::size_t revision_ = 0;
  std::vector<std::pair<ObserverToken, std::function<void()>>> observers_;
  ObserverToken nextToken_ = 1;
};

// For tests: keeps every record a centre is given while the recorder lives (absent for a clear),
// in order. Main thread only.
class NowPlayingInfoRecorder {
 public:
  explicit NowPlayingInfoRecorder(NowPlayingInfoCenter& center = NowPlayingInfoCenter::shared());
  ~NowPlayingInfoRecorder();
  NowPlayingInfoRecorder(const NowPlayingInfoRecorder&) = delete;
  NowPlayingInfoRecorder& operator=(const NowPlayingInfoRecorder&) = delete;

  const std::vector<std::optional<NowPlayingInfo>>& records() const { return records_; }

 private:
  NowPlayingInfoCenter& center_;
  NowPlayingInfoCenter::ObserverToken token_;
  std::vector<std::optional<NowPlayingInfo>> records_;
};

}  // namespace media
