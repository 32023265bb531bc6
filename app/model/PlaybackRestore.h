#pragma once

#include <optional>
#include <string>

// The last video played and where it stopped, for the resume prompt. Writes through on each
// change. Main thread only.
class PlaybackRestore {
 public:
  static PlaybackRestore& shared();
  static void resetShared();  // tests: the next `shared()` loads anew

  const std::optional<std::string>& lastVideoId() const { return _lastVideoId; }
  std::optional<double> lastVideoPlaybackPosition() const { return _lastVideoPlaybackPosition; }

  void save(const std::string& videoId, double playbackPosition);
  void clean();
  void load();

 private:
  PlaybackRestore();

  std::optional<std::string> _lastVideoId;
  std::optional<double> _lastVideoPlaybackPosition;
};
