#pragma once

#include "platform/media/VideoExport.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The file type of an MP4 output, the only one this exporter writes.
inline constexpr const char* kVideoExportFileTypeMPEG4 = "public.mpeg-4";

// Raw values are the export-session status codes the callers compare with.
enum class VideoExportSessionStatus : int {
  unknown = 0,
  waiting = 1,
  exporting = 2,
  completed = 3,
  failed = 4,
  cancelled = 5
};

struct VideoExportError {
  int code = 0;
  std::string localizedDescription;
};

struct VideoCompressionProperties {
  int64_t averageBitRate = 0;
  media::H264Profile profileLevel = media::H264Profile::high;
  // Absent: the source's own rate.
  std::optional<double> averageNonDroppableFrameRate;
};

struct VideoOutputSettings {
  std::string codec = "avc1";  // H.264, the only codec written
  int width = 0;
  int height = 0;
  VideoCompressionProperties compressionProperties;
};

struct AudioOutputSettings {
  std::string formatID = "aac ";  // MPEG-4 AAC, the only format written
  int numberOfChannels = 2;
  int sampleRate = 44'100;
  int64_t encoderBitRate = 128'000;
};

// Re-encodes one video file into an H.264/AAC MP4 made for renderers: the picture fitted into the
// settings' size, turned by `orientation`, at a constant frame rate. One session serves one export
// at a time; the export itself runs on a thread of its own, and the output file appears under its
// name only once complete (a failed or cancelled export leaves none).
//
// Threads: configure and start on one thread (the main queue in the app). The completion handler
// runs on that thread, before `exportAsynchronouslyWithCompletionHandler` returns, for a session
// that cannot start ("Asset not set", "Output URL not set", unsupported settings), and on the
// export's thread in every other case, including cancellation; callers hop to their own queue.
// `progress`, `status`, `error` and `cancelExport` may be called from any thread.
class VideoExportSession : public std::enable_shared_from_this<VideoExportSession> {
 public:
  // Errors of a session that cannot start.
  static constexpr int kSetupErrorCode = -11820;
  // Errors of an export that failed while running (the source, the encoder or the disk).
  static constexpr int kExportErrorCode = -11800;

  // `asset`: the source video file.
  static std::shared_ptr<VideoExportSession> initWithAsset(std::optional<std::filesystem::path> asset);

  const std::optional<std::filesystem::path>& asset() const { return asset_; }

  // Set before the export starts.
  std::optional<std::filesystem::path> outputURL;
  std::string outputFileType = kVideoExportFileTypeMPEG4;
  VideoOutputSettings videoSettings;
  AudioOutputSettings audioSettings;
  // A time-lapse video is exported without sound.
  bool isTimelapse = false;
  bool shouldOptimizeForNetworkUse = false;
  // Extra turn of the picture, as image orientation codes: 1 half a turn, 2 three quarters
  // clockwise, 3 a quarter clockwise; any other value none.
  int orientation = 0;
  // False never scales the picture up: a picture (as turned) that fits inside the settings' size
  // keeps its own size, rounded down to even sides, and the output takes that size.
  bool scalesUp = true;

  // Cancels a running export first, then starts a new one. `handler` runs exactly once when this
  // export ends, however it ends (see the class comment for the thread).
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  // Stops a running export: its handler still runs, reading `status` cancelled, and the session
  // then returns to unknown with no error and progress 0. Does nothing before the first start.
  void cancelExport();

  // 0 to 1, following the video frames written.
  float progress() const;
  VideoExportSessionStatus status() const;
  // The setup error, else the running export's error; absent while nothing failed.
  std::optional<VideoExportError> error() const;

 private:
  struct Run {
    media::VideoExportPtr exporter;
    std::function<void()> handler;
    bool cancelRequested = false;
  };

  explicit VideoExportSession(std::optional<std::filesystem::path> asset);

  std::optional<media::VideoExportSettings> exportSettings(std::string& problem) const;
  void failSetup(const std::string& description, std::function<void()> handler);
  void runEnded(const std::shared_ptr<Run>& run, media::VideoExportStatus result, const std::string& message);

  const std::optional<std::filesystem::path> asset_;

  mutable std::mutex mutex_;  // guards run_ and error_
  std::shared_ptr<Run> run_;
  std::optional<VideoExportError> error_;
  std::atomic<int> status_{static_cast<int>(VideoExportSessionStatus::unknown)};
};

using VideoExportSessionPtr = std::shared_ptr<VideoExportSession>;
