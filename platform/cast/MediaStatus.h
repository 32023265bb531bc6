#pragma once

#include <cstdint>
#include <optional>

#include "platform/cast/MediaInformation.h"

namespace cast {

// Numbered as the renderer's state table counts them.
enum class PlayerState { unknown = 0, idle = 1, playing = 2, paused = 3, buffering = 4, loading = 5 };
enum class IdleReason { none = 0, finished = 1, cancelled = 2, interrupted = 3, error = 4 };

// What the receiver last reported about its media session.
struct MediaStatus {
  int64_t mediaSessionId = 0;
  PlayerState playerState = PlayerState::unknown;
  IdleReason idleReason = IdleReason::none;  // meaningful when idle
  double streamPosition = 0;                 // seconds, as the receiver sent it
  double playbackRate = 1;
  double volume = 1;                         // the stream's own volume, 0.0 to 1.0
  bool isMuted = false;
  // The media being played: the receiver sends it when it changes, so the last one known is kept.
  std::optional<MediaInformation> mediaInformation;

  friend bool operator==(const MediaStatus&, const MediaStatus&) = default;
};

}  // namespace cast
