/*
 * Plays one media item at a time through a MediaPlayerController and reports its state, position
 * and duration. setItem asks the item for its URL; the answer leads to preparePlayer, which
 * creates the controller and its view and starts observing it. From then on the controller's
 * notifications drive everything: they set the state, run the position timer, apply the start
 * position and release the player at its end. The player, its view, the observers and the timer
 * belong together, and releasePlayer drops them as one, while the item and the URL outlive it.
 */
#include "app/streaming/AdvancedRenderer.h"

#include "app/streaming/RendererReporter.h"

#include "app/services/AdvancedLogger.h"
#include "app/streaming/PreviewView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/Color.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MediaPlayerOptions.h"
#include "platform/net/HttpClient.h"

#include <cmath>
#include <utility>

namespace {

// A comma-separated list of UPnP protocolInfo entries, each with four fields split by colons:
// protocol, network, MIME type and additional info, where * matches anything.
constexpr const char* kProtocolInfo =
    "http-get:*:video/mp4:*,http-get:*:video/quicktime:*,http-get:*:video/vnd.apple.mpegURL:*,"
    "http-get:*:application/vnd.apple.mpegURL:*,http-get:*:audio/mp3:*,http-get:*:audio/aac:*,"
    "http-get:*:audio/aiff:*,http-get:*:audio/mpeg:*,http-get:*:audio/vnd.apple.mpegURL:*,http-get:*:image/jpg:*,"
    "http-get:*:image/jpeg:*,http-get:*:image/png:*,";

using Controller = media::MediaPlayerController;

// Sound the player cannot play on every output; such files play silently instead.
bool needsSilentPlayback(const std::optional<std::string>& audioCodec) {
  // A missing codec name, as for a file without sound, counts as playable.
  return audioCodec && (*audioCodec == "dts" || *audioCodec == "eac3");
}

}  // namespace

AdvancedRenderer::AdvancedRenderer() = default;

// The timer and observers go before the shutdown, so nothing the controller posts while closing is
// handled by a renderer that is being destroyed.
AdvancedRenderer::~AdvancedRenderer() {
  stopPositionTimer();
  removePlayerObservers();
  if (player_) player_->shutdown();
  if (view_) view_->setPlayerController(nullptr);
}

const char* AdvancedRenderer::localProtocolInfo() {
  return kProtocolInfo;
}

std::string AdvancedRenderer::protocolInfo() const {
  return kProtocolInfo;
}

// State, position and the position timer.

void AdvancedRenderer::setState(BARenderState state) {
  // Repeated states are dropped here, so observers hear only of changes. The report gets a weak
  // reference and does not keep the renderer alive.
  if (state == state_) return;
  state_ = state;
  RendererReporter::stateLater(weak_from_this(), state);
}

double AdvancedRenderer::position() const {
  if (!player_) return 0;
  // A time that is not finite or lies past the end counts as 0, not as the end: with a duration of
  // 120, a time of 130 gives 0. Until a duration is known duration_ is 0, and so is the position.
  const double time = std::fabs(player_->currentPlaybackTime());
  if (!std::isfinite(time) || time > duration_) return 0;
  return time;
}

bool AdvancedRenderer::isPositionTimerRunning() const {
  return positionTimer_ && positionTimer_->isValid();
}

void AdvancedRenderer::startPositionTimer() {
  // The player may report playing several times in a row; without this stop each report would
  // leave another timer running.
  stopPositionTimer();
  std::weak_ptr<AdvancedRenderer> weakSelf = weak_from_this();
  positionTimer_ = dispatch::RepeatingTimer::scheduled(kPositionInterval, true, [weakSelf](dispatch::RepeatingTimer&) {
    if (auto self = weakSelf.lock()) self->onTimer();
  });
}

void AdvancedRenderer::stopPositionTimer() {
  if (positionTimer_) positionTimer_->invalidate();
  positionTimer_.reset();
}

void AdvancedRenderer::onTimer() {
  reporter_.positionNow(position());
}

// Loading.

void AdvancedRenderer::setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  // The old player goes first, even when the new item is null, which makes setItem(nullptr) a way
  // to unload. mediaItem_ must be set before the URL is requested, because the answer is compared
  // with it.
  releasePlayer();
  mediaItem_ = item;
  startPosition_.reset();
  // Zero, negative and non-finite positions are treated as no start position, so playback begins
  // at the beginning.
  if (option && std::isfinite(option->startPosition) && option->startPosition > 0) {
    startPosition_ = option->startPosition;
  }
  startPaused_ = option && option->startPaused;
  if (!item) return;
  std::weak_ptr<AdvancedRenderer> weakSelf = weak_from_this();
  item->getPreviewUrl(option, [weakSelf, item](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem>) {
    auto self = weakSelf.lock();
    // An answer for an item that has been replaced meanwhile must not start it.
    if (!self || self->mediaItem_ != item) return;
    if (!url) {
      self->setState(BARenderState::interrupted);
      return;
    }
    // Pictures need no player: their URL is ignored and the state stays as it was.
    if (item->type() == BAItemType::imageItem) return;
    self->setState(BARenderState::loading);
    self->preparePlayer(*url, true);
  });
}

// Expects that no player is held: setItem and isPreparedToPlay both call releasePlayer before it.
// The URL is kept so that the same item can be prepared a second time without sound.
void AdvancedRenderer::preparePlayer(const foundation::Url& url, bool withAudio) {
  currentUrl_ = url;
  // Probing is left at FFmpeg's defaults: a smaller probe misses the audio of many HLS streams.
  auto options = media::MediaPlayerOptions::defaultOptions();
  options.setFormatOptionIntValue("auto_convert", 1);
  // Setting "an" to 1 turns audio off in the player. isPreparedToPlay asks for this once it has
  // found a codec that needs silent playback.
  if (!withAudio) options.setPlayerOptionIntValue("an", 1);

  player_ = Controller::make(url.absoluteString(), options);
  player_->scalingMode = Controller::ScalingMode::aspectFit;
  player_->allowsAirPlay = true;
  // Autoplay has to be decided before prepareToPlay. With a paused start the player only loads,
  // and isPreparedToPlay then reports paused.
  player_->shouldAutoplay = !startPaused_;

  view_ = std::make_shared<PreviewView>();
  view_->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  view_->setBackgroundColor(graphics::Color{0, 0, 0, 1});
  view_->setPlayerController(player_);

  player_->prepareToPlay();
  addPlayerObservers();
}

void AdvancedRenderer::addPlayerObservers() {
  if (!player_) return;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<AdvancedRenderer> weakSelf = weak_from_this();
  // The handlers are captureless lambdas turned into plain function pointers, so the renderer
  // reaches them only through the weak reference locked on delivery. The tokens are kept for
  // removePlayerObservers.
  auto observe = [&](const char* name, void (*handler)(AdvancedRenderer&, const foundation::Notification&)) {
    observers_.push_back(center.addObserver(
        this, name, foundation::NotificationCenter::Delivery::postingThread,
        [weakSelf, handler](const foundation::Notification& note) {
          if (auto self = weakSelf.lock()) handler(*self, note);
        },
        player_));
  };
  observe(Controller::preparedToPlayDidChangeNotification,
          [](AdvancedRenderer& self, const foundation::Notification&) { self.isPreparedToPlay(); });
  observe(Controller::playbackStateDidChangeNotification,
          [](AdvancedRenderer& self, const foundation::Notification&) { self.playBackStateDidChange(); });
  observe(Controller::playbackDidFinishNotification,
          [](AdvancedRenderer& self, const foundation::Notification& note) { self.playBackStateFinish(note); });
  // Load state and natural size need nothing: the size is read once prepared.
  observe(Controller::loadStateDidChangeNotification, [](AdvancedRenderer&, const foundation::Notification&) {});
  observe(Controller::naturalSizeAvailableNotification, [](AdvancedRenderer&, const foundation::Notification&) {});
}

void AdvancedRenderer::removePlayerObservers() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const auto& token : observers_) center.removeObserver(token);
  observers_.clear();
}

// Safe to repeat, since each member is tested before use. Observers are removed before the
// shutdown, so closing the player here changes no state. mediaItem_, currentUrl_ and
// startPosition_ are left alone, which the silent restart relies on.
void AdvancedRenderer::releasePlayer() {
  stopPositionTimer();
  removePlayerObservers();
  if (player_) player_->shutdown();
  player_.reset();
  if (view_) view_->setPlayerController(nullptr);
  view_.reset();
}

// The player's notifications.

void AdvancedRenderer::isPreparedToPlay() {
  // Runs once for each prepared controller, so twice for an item whose sound cannot be played: the
  // first run replaces the player, and the second, for the silent one, applies the start position
  // or the paused state.
  bool reprepared = false;
  if (player_) {
    const auto audio = player_->audioCodecName();
    if (audio) player_->setHudValue(audio->empty() ? "dts" : *audio, "audio_codec");
    if (auto video = player_->videoCodecName()) player_->setHudValue(*video, "video_codec");
    if (needsSilentPlayback(audio)) {
      advancedLogger.info("audio codec {} is not played, playing {} without sound", *audio,
                          currentUrl_ ? currentUrl_->absoluteString() : std::string());
      // This notification comes from the old controller: it must outlive its own delivery.
      auto old = player_;
      old->stop();
      releasePlayer();
      if (currentUrl_) preparePlayer(*currentUrl_, false);
      reprepared = true;
    }
  }
  // After a silent restart player_ is already the new controller, whose values may not be known
  // yet; its own prepared notification reads and reports them again.
  duration_ = player_ ? std::fabs(player_->duration()) : 0;
  resolution_ = player_ ? player_->naturalSize() : graphics::Size{};
  // The player prepared anew without sound starts where the item should, once it is prepared.
  if (player_ && !reprepared && startPosition_) {
    // Taking the value out makes the jump happen once. A start at or past the end is dropped: with
    // a duration of 100, 99 is applied and 100 is not. With an unknown duration of 0 it is applied
    // anyway.
    const double start = *std::exchange(startPosition_, std::nullopt);
    if (duration_ <= 0 || start < duration_) {
      advancedLogger.info("playback starts at {}", start);
      player_->setCurrentPlaybackTime(start);
    }
  }
  // Never played, the player shows the picture at the start position: the item is paused there.
  if (player_ && !reprepared && startPaused_) setState(BARenderState::paused);
  reporter_.durationNow(duration_);
}

void AdvancedRenderer::playBackStateDidChange() {
  if (!player_) return;
  switch (player_->playbackState()) {
    case Controller::PlaybackState::stopped:
      setState(BARenderState::stopped);
      stopPositionTimer();
      break;
    case Controller::PlaybackState::playing:
      setState(BARenderState::playing);
      startPositionTimer();
      break;
    case Controller::PlaybackState::paused:
      setState(BARenderState::paused);
      stopPositionTimer();
      break;
    case Controller::PlaybackState::interrupted:
      setState(BARenderState::interrupted);
      releasePlayer();
      break;
    // Seeking leaves both the reported state and the position timer as they were.
    case Controller::PlaybackState::seekingForward:
    case Controller::PlaybackState::seekingBackward:
      break;
  }
}

void AdvancedRenderer::playBackStateFinish(const foundation::Notification& note) {
  // The URL is copied for the log and the stop request below. The second reference to the player
  // keeps the controller alive through its own notification after releasePlayer has dropped the
  // member.
  auto url = currentUrl_;
  auto old = player_;
  releasePlayer();
  // The controller reports stopped before it finishes; a file that could not be played must not
  // look like one that played to its end.
  auto reason = note.userInfo.find(Controller::finishReasonUserInfoKey);
  // The pointer form of any_cast yields null for another type instead of throwing, so a reason
  // that is not an int is taken as no error. A normal end sets no state here.
  if (reason != note.userInfo.end() && std::any_cast<int>(&reason->second) &&
      std::any_cast<int>(reason->second) == int(Controller::FinishReason::playbackError)) {
    auto code = note.userInfo.find(Controller::errorUserInfoKey);
    const int error = code != note.userInfo.end() && std::any_cast<int>(&code->second) ? std::any_cast<int>(code->second) : 0;
    advancedLogger.error("playback of {} failed ({})", url ? url->absoluteString() : std::string(), error);
    setState(BARenderState::interrupted);
  }
  // Applies to every finish reason, failures included, but only while the app is active.
  if (foundation::Application::shared().state() == foundation::ApplicationState::active) {
    sendStopTranscodingForHearthbox(url);
  }
}

// Transport controls.

void AdvancedRenderer::play() {
  // Play while a paused start still loads: it plays once prepared.
  startPaused_ = false;
  if (player_) player_->play();
}

void AdvancedRenderer::pause() {
  if (player_) player_->pause();
}

void AdvancedRenderer::stop() {
  if (!player_) return;
  auto old = player_;
  // The observers go first: a stop asked for here is not reported as the player's own.
  stopPositionTimer();
  removePlayerObservers();
  old->stop();
  releasePlayer();
}

void AdvancedRenderer::seek(double seconds, std::function<void()>) {
  if (player_) player_->setCurrentPlaybackTime(seconds);
}

// The frame is used only for the empty placeholder given out when no player exists. The
// placeholder is not stored, so callers must ask again after an item has been prepared to get the
// picture.
std::shared_ptr<ui::View> AdvancedRenderer::view(graphics::Rect frame) {
  if (view_) return view_;
  return ui::View::make(frame);
}

// Volume: the computer's own output.

void AdvancedRenderer::setVolume(int) {}

int AdvancedRenderer::volume() {
  // Turns the output volume into a rounded percentage: 0.5 gives 50.
  return static_cast<int>(std::lround(media::AudioSession::shared().outputVolume() * 100.0));
}

void AdvancedRenderer::setMute(bool) {}

bool AdvancedRenderer::mute() {
  // Only an exact zero counts as muted: at 0.004 volume() already rounds to 0, but this is still
  // false.
  return media::AudioSession::shared().outputVolume() == 0.0f;
}

// The Hearthbox stop request.

std::optional<std::string> AdvancedRenderer::stopTranscodingUrl(const std::optional<foundation::Url>& url) {
  // Replaces the last path component of a playlist URL: a path ending in /abc/index.m3u8 becomes
  // /abc/Endplaylist.m3u8. The text must end in m3u8 exactly, so a URL with a query after it, or
  // an mp4 file, gives nothing.
  if (!url) return std::nullopt;
  const auto& text = url->absoluteString();
  constexpr std::string_view kPlaylist = "m3u8";
  // The length test comes first because the subtraction is unsigned and would wrap around for a
  // text shorter than four characters.
  if (text.size() < kPlaylist.size() || text.compare(text.size() - kPlaylist.size(), kPlaylist.size(), kPlaylist) != 0) {
    return std::nullopt;
  }
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return text.substr(0, slash + 1) + "Endplaylist.m3u8";
}

void AdvancedRenderer::sendStopTranscodingForHearthbox(const std::optional<foundation::Url>& url) {
  auto stopUrl = stopTranscodingUrl(url);
  if (!stopUrl) return;
  advancedLogger.info("send stop for hearthbox: {}", *stopUrl);
  net::HttpRequest request("GET", *stopUrl);
  request.timeoutSeconds = kStopRequestTimeout;
  // Nobody waits for the answer: the response is discarded, and playback does not depend on it.
  net::HttpClient::shared().start(std::move(request), nullptr, [](net::HttpResponse) {});
}
