#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace media {

namespace detail {
struct VideoExportState;
}

enum class H264Profile { baseline, main, high };

// What an export makes: an MP4 with one H.264 video track (yuv 4:2:0) and, when the source has
// sound and it is wanted, one AAC track.
struct VideoExportSettings {
  // The output frame. The picture, upright and turned by `quarterTurns`, is fitted inside it with
  // its shape kept and centred on black; odd sides are rounded down to even ones. Each side must
  // lie within [kMinSide, kMaxSide].
  int width = 1280;
  int height = 720;
  int64_t videoBitRate = 2'000'000;  // average, bit/s
  H264Profile profile = H264Profile::high;
  // Whole frames per second, constant (frames are repeated or dropped); 0 takes the source's own
  // rate, 30 when the source does not know it.
  int frameRate = 30;
  // Clockwise quarter turns applied after the source's own rotation (any value, taken modulo 4).
  int quarterTurns = 0;
  // False never scales the picture up: a picture, as turned, that fits inside the frame keeps its
  // own size, and the frame shrinks to it (odd sides rounded down to even ones, at least kMinSide).
  // A larger picture is fitted inside the frame as above.
  bool scaleUp = true;
  // False leaves the sound out even when the source has some.
  bool includeAudio = true;
  int audioChannels = 2;  // 1 or 2
  int audioSampleRate = 44'100;
  int64_t audioBitRate = 128'000;
  // Puts the index in front of the media data, so that a player can start before the whole file
  // has arrived.
  bool fastStart = true;

  static constexpr int kMinSide = 16;
  static constexpr int kMaxSide = 4096;
};

enum class VideoExportStatus { exporting, completed, failed, cancelled };

// Re-encodes one video file on a thread of its own. The output is written under a hidden
// temporary name in the output's folder and renamed to the output's name only when complete: a
// reader of that name never sees a partial file, and a failed or cancelled export leaves nothing
// behind (an older file of that name is replaced only on success).
//
// Sources without a video track, with a picture of an unsupported size, or that end in damaged
// data fail with an error text; a source without sound gives a file with video only.
class VideoExport {
 public:
  // Runs once when the export has ended, on the export's thread, after the temporary file was
  // renamed or removed. `error` is empty unless the export failed.
  using Completion = std::function<void(VideoExportStatus status, const std::string& error)>;

  // Starts at once; the source is opened on the export's thread, so every outcome, a missing
  // source included, arrives through `completion`. The program's quit cancels the export and waits
  // for its end (dispatch::startWorkerThread); an export asked for once the quit has begun ends as
  // cancelled at once, and its completion is dropped unrun.
  static std::shared_ptr<VideoExport> start(std::filesystem::path source, std::filesystem::path output,
                                            VideoExportSettings settings, Completion completion);

  // Dropping the object neither stops nor waits for the export; `cancel` stops it.
  ~VideoExport();
  VideoExport(const VideoExport&) = delete;
  VideoExport& operator=(const VideoExport&) = delete;

  // Any thread. 0 to 1, by the time of the last encoded video frame against the source's length.
  float progress() const;
  VideoExportStatus status() const;
  // Empty unless failed.
  std::string error() const;
  // Any thread; the export stops at its next packet and ends as cancelled (unless it had already
  // ended).
  void cancel();
  // Waits at most `seconds` for the end (completion has returned); true when it has ended.
  bool waitUntilDone(double seconds) const;

 private:
  explicit VideoExport(std::shared_ptr<detail::VideoExportState> state);

  std::shared_ptr<detail::VideoExportState> state_;
};

using VideoExportPtr = std::shared_ptr<VideoExport>;

}  // namespace media
