#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaPlayerOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace media {

class PlayerEngine;

// A movie player over the engine, made with a content URL and options: prepare, play, pause,
// stop, and the state as numbers a renderer switches on. It tells its observers through the
// default notification centre, posting on the main queue with the controller as object.
// Call it on the main thread only.
class MediaPlayerController : public std::enable_shared_from_this<MediaPlayerController> {
 public:
  enum class PlaybackState { stopped = 0, playing = 1, paused = 2, interrupted = 3, seekingForward = 4, seekingBackward = 5 };
  // Load state flags.
  static constexpr int loadStateUnknown = 0;
  static constexpr int loadStatePlayable = 1 << 0;
  static constexpr int loadStatePlaythroughOK = 1 << 1;
  static constexpr int loadStateStalled = 1 << 2;
  enum class ScalingMode { none = 0, aspectFit = 1, aspectFill = 2, fill = 3 };
  enum class FinishReason { playbackEnded = 0, playbackError = 1, userExited = 2 };
  // Which controls a screen that shows this player offers: none, or the embedded or full-screen set.
  enum class ControlStyle { none = 0, embedded = 1, fullscreen = 2 };

  static constexpr const char* preparedToPlayDidChangeNotification = "MediaPlaybackIsPreparedToPlayDidChangeNotification";
  static constexpr const char* playbackStateDidChangeNotification = "MediaPlayerPlaybackStateDidChangeNotification";
  // Posted once at the end or on an error, after the state change to stopped.
  static constexpr const char* playbackDidFinishNotification = "MediaPlayerPlaybackDidFinishNotification";
  static constexpr const char* loadStateDidChangeNotification = "MediaPlayerLoadStateDidChangeNotification";
  static constexpr const char* naturalSizeAvailableNotification = "MediaPlayerNaturalSizeAvailableNotification";
  // User info of the finish notification: a FinishReason as int, and for an error its code (int).
  static constexpr const char* finishReasonUserInfoKey = "MediaPlayerPlaybackDidFinishReasonUserInfoKey";
  static constexpr const char* errorUserInfoKey = "MediaPlayerPlaybackDidFinishErrorUserInfoKey";

  static std::shared_ptr<MediaPlayerController> make(const std::string& contentUrl, const MediaPlayerOptions& options);
  ~MediaPlayerController();

  void prepareToPlay();
  void play();
  void pause();
  void stop();
  // Stops as a user leaving the player does: playbackDidFinish with FinishReason::userExited
  // follows the state change (nothing when playback had already finished).
  void stopForUserExit();
  // Stops and lets go of the engine; nothing is posted afterwards.
  void shutdown();
  bool isPlaying() const;

  double currentPlaybackTime() const;  // seconds
  void setCurrentPlaybackTime(double seconds);
  double duration() const;             // seconds; +infinity for a live stream, 0 before prepared
  double playableDuration() const;     // seconds read ahead
  graphics::Size naturalSize() const;
  bool isPreparedToPlay() const { return prepared_; }
  PlaybackState playbackState() const { return playbackState_; }
  int loadState() const { return loadState_; }

  ScalingMode scalingMode = ScalingMode::aspectFit;
  ControlStyle controlStyle = ControlStyle::embedded;
  bool shouldAutoplay = false;
  bool allowsAirPlay = false;  // kept for callers; there is no AirPlay here

  float playbackVolume() const;
  void setPlaybackVolume(float volume);

  // Codec descriptor names of the streams in use, absent before prepared or without the stream.
  std::optional<std::string> audioCodecName() const;
  std::optional<std::string> videoCodecName() const;
  // Values shown in the debug overlay, by key.
  void setHudValue(const std::string& value, const std::string& key) { hud_[key] = value; }
  std::optional<std::string> hudValue(const std::string& key) const;

  // The latest picture for the view that shows this player (null before the first frame).
  graphics::Image currentFrame() const;
  // How many pictures have been shown so far; a view compares it to know when to redraw.
  uint64_t frameCount() const;

 private:
  MediaPlayerController() = default;
  void handle(int type);
  void postNotification(const char* name, int reason = -1, int errorCode = 0);

  std::shared_ptr<PlayerEngine> engine_;
  bool prepared_ = false;
  bool finished_ = false;
  PlaybackState playbackState_ = PlaybackState::stopped;
  int loadState_ = loadStateUnknown;
  std::map<std::string, std::string> hud_;
};

}  // namespace media
