#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace media {

// Plays one URL (a file path, file://, http(s):// including HLS) with FFmpeg: a demux thread
// reads packets, an audio thread decodes, resamples to the output's format and writes to an
// AudioOutput (whose consumption is the master clock), a video thread decodes and converts the
// frame due now to RGBA for the display. Both player surfaces of this layer are facades over it.
//
// Control methods are called on the main thread. Events reach the handler on the main queue,
// never on the engine's threads. `position()`, `currentFrame()` and the getters are callable from
// any thread. Destroying the engine stops its threads and waits for them (bounded: every wait
// and every network read observes the stop).
class PlayerEngine : public std::enable_shared_from_this<PlayerEngine> {
 public:
  enum class State { idle, preparing, ready, playing, paused, stopped, completed, failed };
  enum class LoadState { unknown, playable, stalled };

  struct Options {
    // FFmpeg format (demuxer/protocol) and codec options by name. Names FFmpeg does not know are
    // left out with a log line, never handed on.
    std::map<std::string, std::string> format;
    std::map<std::string, std::string> codec;
    bool noAudio = false;
    bool noVideo = false;
    bool autoplay = false;
    // Without real time, frames and sound are consumed as fast as they decode (benchmarks).
    bool realTime = true;
    // A network read that makes no progress for this long fails the playback.
    double networkTimeout = 15.0;
    // Tests: runs on the demux thread the instant the input has opened, before anything checks
    // for a stop; it is given the stop flag, so that a test can stop the engine right there.
    std::function<void(const std::atomic<bool>& stopping)> openedForTesting;
  };

  struct Error {
    int code = 0;  // FFmpeg's error code (negative), or one of ours below
    std::string message;
  };
  static constexpr int errorNoPlayableStream = -0x504c0001;
  static constexpr int errorAudioOutput = -0x504c0002;

  enum class EventType { prepared, stateChanged, loadStateChanged, seekCompleted, completed, failed };
  struct Event {
    EventType type;
    State state;
    LoadState loadState;
    uint64_t seekId = 0;  // seekCompleted: the request it finished
  };
  // Runs on the main queue.
  using EventHandler = std::function<void(const Event& event)>;

  // The player options a surface may pass by name; others are logged and ignored.
  // "an" = 1: no sound; "vn" = 1: no picture.
  static bool applyPlayerOption(Options& options, const std::string& key, int64_t value);

  static std::shared_ptr<PlayerEngine> make(std::string url, Options options);
  ~PlayerEngine();
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;

  void setEventHandler(EventHandler handler);

  // Opens and probes the URL on the demux thread; `prepared` (or `failed`) follows. Once only.
  void prepare();
  // Before `ready`, playback starts as soon as the engine is prepared.
  void play();
  void pause();
  // Ends playback for good: threads stop (joined here), the input, the decoders and the output
  // close. stateChanged(stopped) is the last event.
  void stop();
  // Moves to `seconds` (clamped to 0 and a known duration): the nearest earlier key frame is read,
  // decoded frames before the target are dropped. Returns the request's id for `seekCompleted`.
  uint64_t seek(double seconds);

  State state() const { return state_.load(); }
  LoadState loadState() const { return loadState_.load(); }
  std::optional<Error> error() const;

  // Seconds: the sound heard so far (the output's consumption), or a wall clock without sound.
  double position() const;
  // Seconds; +infinity for a live stream, 0 before the engine is prepared.
  double duration() const { return duration_.load(); }
  // How far the demuxer has read, seconds.
  double bufferedPosition() const { return buffered_.load(); }
  // Pixels as displayed (a quarter-turned video has its sides swapped); zero without video.
  graphics::Size naturalSize() const;
  // Codec descriptor names ("h264", "aac", "dts") of the streams played; absent without one.
  std::optional<std::string> videoCodec() const;
  std::optional<std::string> audioCodec() const;
  bool hasAudio() const;
  bool hasVideo() const;

  // Per-player volume (0...1) and mute, on top of the app's output volume.
  void setVolume(float volume) { volume_.store(volume); }
  float volume() const { return volume_.load(); }
  void setMuted(bool muted) { muted_.store(muted); }
  bool muted() const { return muted_.load(); }

  // The latest frame shown, upright, or a null image before the first one. A new image is made
  // only when a new frame was shown since the last call.
  graphics::Image currentFrame();
  // Grows by one with every frame shown.
  uint64_t frameCount() const { return framesShown_.load(); }
  // Grows by one with every frame left out because it came too late for the clock (a busy machine).
  uint64_t lateFrameCount() const { return framesLate_.load(); }

  // What the engine holds while it plays, and its bounds. The demuxer reads ahead until each
  // stream's queue holds `queuedPacketsEnough` packets (about a second of each) or all queues
  // together `queuedBytesMax` bytes. The video decoder runs at most `maxDecoderThreads` threads:
  // each frame thread holds a picture in flight and decoding state of its own, and four decode a
  // 1080p HEVC video several times faster than it plays. One decoded picture at a time waits for
  // the clock; it is converted into one of two RGBA buffers (plus one for a turned picture), the
  // other being the picture shown.
  static constexpr size_t queuedPacketsEnough = 48;
  static constexpr size_t queuedBytesMax = 16 * 1024 * 1024;
  static constexpr int maxDecoderThreads = 4;
  struct Holding {
    size_t audioPackets = 0;
    size_t videoPackets = 0;
    size_t packetBytes = 0;
    size_t pictureBytes = 0;  // the RGBA buffers pictures are converted into
    int decoderThreads = 0;   // the video decoder's, once prepared
  };
  // Any thread. After stop() nothing is queued and the picture buffers are given back; the latest
  // picture (currentFrame) stays until the engine goes.
  Holding holding() const;

 private:
  struct Impl;
  PlayerEngine(std::string url, Options options);

  void post(Event event);
  void setState(State state);
  void setLoadState(LoadState state);
  void fail(int code, const std::string& message);
  void markEnded(bool audio);

  void demuxMain();
  void audioMain();
  void videoMain();

  std::unique_ptr<Impl> impl_;
  std::atomic<State> state_{State::idle};
  std::atomic<LoadState> loadState_{LoadState::unknown};
  std::atomic<double> duration_{0};
  std::atomic<double> buffered_{0};
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> muted_{false};
  std::atomic<uint64_t> framesShown_{0};
  std::atomic<uint64_t> framesLate_{0};
  EventHandler handler_;  // main thread only
  std::thread demuxThread_;
  std::thread audioThread_;
  std::thread videoThread_;
};

}  // namespace media
