/*
 * Runs one video export at a time and reports its state. A start cancels the previous run, checks
 * the paths, translates the public settings for the exporter and installs a new `Run`; the
 * exporter's callback then ends in `runEnded`, which records the outcome, calls the handler and,
 * after a cancel, resets the session. `mutex_` guards the current run and the error, while the
 * status is atomic and is read without it. Each callback carries its own `Run`, so a late one is
 * told apart from the current one.
 */
#include "app/localmedia/VideoExportSession.h"

#include "app/services/AdvancedLogger.h"

#include <cmath>
#include <utility>

namespace {

// Frames per second when neither the settings nor the source name a rate.
constexpr int kDefaultFrameRate = 30;

int quarterTurnsFor(int orientation) {
  switch (orientation) {
    case 1:  // down
      return 2;
    case 2:  // left: three quarters clockwise
      return 3;
    case 3:  // right: a quarter clockwise
      return 1;
    default:
      return 0;
  }
}

VideoExportSessionStatus sessionStatusOf(media::VideoExportStatus status) {
  switch (status) {
    case media::VideoExportStatus::completed:
      return VideoExportSessionStatus::completed;
    case media::VideoExportStatus::failed:
      return VideoExportSessionStatus::failed;
    case media::VideoExportStatus::cancelled:
      return VideoExportSessionStatus::cancelled;
    case media::VideoExportStatus::exporting:
      break;
  }
  return VideoExportSessionStatus::exporting;
}

}  // namespace

std::shared_ptr<VideoExportSession> VideoExportSession::initWithAsset(std::optional<std::filesystem::path> asset) {
  // `make_shared` cannot reach the private constructor. Shared ownership is needed because
  // starting an export calls `shared_from_this`.
  return std::shared_ptr<VideoExportSession>(new VideoExportSession(std::move(asset)));
}

VideoExportSession::VideoExportSession(std::optional<std::filesystem::path> asset) : asset_(std::move(asset)) {}

std::optional<media::VideoExportSettings> VideoExportSession::exportSettings(std::string& problem) const {
  if (outputFileType != kVideoExportFileTypeMPEG4) {
    problem = "Output file type not supported";
    return std::nullopt;
  }
  if (videoSettings.codec != "avc1" || audioSettings.formatID != "aac ") {
    problem = "Output settings not supported";
    return std::nullopt;
  }
  media::VideoExportSettings settings;
  settings.width = videoSettings.width;
  settings.height = videoSettings.height;
  settings.videoBitRate = videoSettings.compressionProperties.averageBitRate;
  settings.profile = videoSettings.compressionProperties.profileLevel;
  // The frame duration is one over the whole part of the rate.
  if (auto rate = videoSettings.compressionProperties.averageNonDroppableFrameRate) {
    // A rate of 29.97 becomes 29; one below 1 or not finite, which has no usable whole part,
    // becomes 30.
    settings.frameRate = std::isfinite(*rate) && *rate >= 1 ? static_cast<int>(*rate) : kDefaultFrameRate;
  } else {
    // 0 leaves the rate to the source.
    settings.frameRate = 0;
  }
  settings.quarterTurns = quarterTurnsFor(orientation);
  settings.scaleUp = scalesUp;
  settings.includeAudio = !isTimelapse;
  settings.audioChannels = audioSettings.numberOfChannels;
  settings.audioSampleRate = audioSettings.sampleRate;
  settings.audioBitRate = audioSettings.encoderBitRate;
  settings.fastStart = shouldOptimizeForNetworkUse;
  return settings;
}

void VideoExportSession::failSetup(const std::string& description, std::function<void()> handler) {
  advancedLogger.error("video export: {}", description);
  {
    std::lock_guard lock(mutex_);
    error_ = VideoExportError{kSetupErrorCode, description};
  }
  // Called after the lock is released, because a handler that reads `error` or `progress` takes
  // the same mutex.
  if (handler) handler();
}

void VideoExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
  // Goes before the checks, so a start that fails its setup still cancels the running export.
  cancelExport();
  if (!asset_ || asset_->empty()) return failSetup("Asset not set", std::move(handler));
  if (!outputURL || outputURL->empty()) return failSetup("Output URL not set", std::move(handler));
  std::string problem;
  auto settings = exportSettings(problem);
  if (!settings) return failSetup(problem, std::move(handler));

  auto run = std::make_shared<Run>();
  run->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  error_.reset();
  run_ = run;
  status_ = static_cast<int>(VideoExportSessionStatus::exporting);
  // The lock is held until the exporter is stored: an export that ends at once waits for it.
  run->exporter = media::VideoExport::start(
      *asset_, *outputURL, *settings,
      [self = shared_from_this(), run](media::VideoExportStatus result, const std::string& message) {
        self->runEnded(run, result, message);
      });
}

void VideoExportSession::runEnded(const std::shared_ptr<Run>& run, media::VideoExportStatus result,
                                  const std::string& message) {
  std::function<void()> handler;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    // Moved out to be called after unlocking: the handler may call `error`, `cancelExport` or
    // start another export, and each of these locks `mutex_`.
    handler = std::move(run->handler);
    // A cancelled export never reads as a success, even when it finished as the cancel came.
    cancelled = run->cancelRequested || result == media::VideoExportStatus::cancelled;
    auto status = cancelled ? VideoExportSessionStatus::cancelled : sessionStatusOf(result);
    // A replaced export still calls its own handler but leaves the session to the new one.
    if (run_ == run) {
      status_ = static_cast<int>(status);
      if (status == VideoExportSessionStatus::failed) error_ = VideoExportError{kExportErrorCode, message};
    }
  }
  if (result == media::VideoExportStatus::failed && !cancelled) advancedLogger.error("video export: {}", message);
  if (handler) handler();
  if (!cancelled) return;
  // The reset waits until the handler has returned, so that it can still read the cancelled
  // status. The handler may have started another export meanwhile; `run_` then differs and the new
  // state is left alone.
  std::lock_guard lock(mutex_);
  if (run_ != run) return;
  run_.reset();
  error_.reset();
  status_ = static_cast<int>(VideoExportSessionStatus::unknown);
}

void VideoExportSession::cancelExport() {
  std::lock_guard lock(mutex_);
  if (!run_) return;
  run_->cancelRequested = true;
  // `status` reads the atomic without locking, so it can be called here with the mutex held.
  if (status() != VideoExportSessionStatus::exporting) {
    // Already ended: only the reset is left to do.
    run_.reset();
    error_.reset();
    status_ = static_cast<int>(VideoExportSessionStatus::unknown);
    return;
  }
  // The run stays in place; `runEnded` does the reset once the exporter reports its end.
  run_->exporter->cancel();
}

float VideoExportSession::progress() const {
  std::lock_guard lock(mutex_);
  // A completed run stays in `run_`, so progress is still read from its exporter afterwards.
  return run_ && run_->exporter ? run_->exporter->progress() : 0.0f;
}

VideoExportSessionStatus VideoExportSession::status() const {
  return static_cast<VideoExportSessionStatus>(status_.load());
}

std::optional<VideoExportError> VideoExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}
