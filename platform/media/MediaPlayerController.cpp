/*
 * Wraps a PlayerEngine and turns its events into notifications for observers. Commands go straight
 * to the engine; its events come back through handle, which updates the cached state and posts a
 * notification when something changed. The finished_ flag, shared by the engine's own endings and
 * stopForUserExit, lets the finish notification out once at most. After shutdown the engine is
 * gone: commands do nothing and queries that need it return fixed defaults.
 */
#include "platform/media/MediaPlayerController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlayerEngine.h"

#include <charconv>

namespace media {

namespace {

std::string textOf(const MediaPlayerOptions::Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

std::map<std::string, std::string> textOptions(const std::map<std::string, MediaPlayerOptions::Value>& options) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : options) out[key] = textOf(value);
  return out;
}

// Every engine state other than playing and paused reads as stopped to observers.
MediaPlayerController::PlaybackState playbackStateOf(PlayerEngine::State state) {
  using State = PlayerEngine::State;
  switch (state) {
    case State::playing: return MediaPlayerController::PlaybackState::playing;
    case State::paused: return MediaPlayerController::PlaybackState::paused;
    default: return MediaPlayerController::PlaybackState::stopped;
  }
}

}  // namespace

// Format and codec options reach the engine as text, player options as integers applied one by
// one. All are gathered before the engine is made, since it takes them at creation.
std::shared_ptr<MediaPlayerController> MediaPlayerController::make(const std::string& contentUrl,
                                                                   const MediaPlayerOptions& options) {
  using Category = MediaPlayerOptions::Category;
  PlayerEngine::Options engineOptions;
  engineOptions.format = textOptions(options.options(Category::format));
  engineOptions.codec = textOptions(options.options(Category::codec));
  for (const auto& [key, value] : options.options(Category::player)) {
    int64_t number = 0;
    if (const auto* integer = std::get_if<int64_t>(&value)) {
      number = *integer;
    } else {
      const auto& text = std::get<std::string>(value);
      // Text that does not start with a number, or one too large for int64_t, leaves 0; "12ms"
      // gives 12.
      std::from_chars(text.data(), text.data() + text.size(), number);
    }
    PlayerEngine::applyPlayerOption(engineOptions, key, number);
  }
  // Plain new because the constructor is private and make_shared could not call it. The object
  // must belong to a shared_ptr, as postNotification calls shared_from_this.
  std::shared_ptr<MediaPlayerController> controller(new MediaPlayerController());
  controller->engine_ = PlayerEngine::make(contentUrl, std::move(engineOptions));
  controller->engine_->setEventHandler(
      [weak = std::weak_ptr<MediaPlayerController>(controller)](const PlayerEngine::Event& event) {
        if (auto self = weak.lock()) self->handle(int(event.type));
      });
  return controller;
}

MediaPlayerController::~MediaPlayerController() = default;

// A negative reason, the default, posts empty user info. The error code is added only for
// playbackError, so callers may pass one with any reason.
void MediaPlayerController::postNotification(const char* name, int reason, int errorCode) {
  foundation::UserInfo info;
  if (reason >= 0) {
    info[finishReasonUserInfoKey] = reason;
    if (reason == int(FinishReason::playbackError)) info[errorUserInfoKey] = errorCode;
  }
  foundation::NotificationCenter::defaultCenter().post(name, shared_from_this(), std::move(info));
}

void MediaPlayerController::handle(int type) {
  if (!engine_) return;
  using Type = PlayerEngine::EventType;
  switch (Type(type)) {
    case Type::prepared:
      // Set before the posts, so that an observer asking isPreparedToPlay gets true.
      prepared_ = true;
      postNotification(naturalSizeAvailableNotification);
      postNotification(preparedToPlayDidChangeNotification);
      if (shouldAutoplay) play();
      break;
    case Type::stateChanged: {
      const auto state = playbackStateOf(engine_->state());
      // Drops repeats, such as the engine's report of a stop that stop() has already announced.
      // Once finished_ is set the state stays stopped, whatever the engine reports.
      if (state == playbackState_ || finished_) break;
      playbackState_ = state;
      postNotification(playbackStateDidChangeNotification);
      break;
    }
    case Type::loadStateChanged: {
      const auto load = engine_->loadState();
      // Playable sets both flags, 1 | 2 = 3; stalled gives 4 alone, and anything else 0.
      const int flags = load == PlayerEngine::LoadState::playable  ? loadStatePlayable | loadStatePlaythroughOK
                        : load == PlayerEngine::LoadState::stalled ? loadStateStalled
                                                                   : loadStateUnknown;
      if (flags == loadState_) break;
      loadState_ = flags;
      postNotification(loadStateDidChangeNotification);
      break;
    }
    case Type::seekCompleted: break;
    case Type::completed:
    case Type::failed: {
      if (finished_) break;
      // Observers learn of the stop before they learn why.
      if (playbackState_ != PlaybackState::stopped) {
        playbackState_ = PlaybackState::stopped;
        postNotification(playbackStateDidChangeNotification);
      }
      finished_ = true;
      const bool failed = Type(type) == Type::failed;
      const auto error = engine_->error();
      postNotification(playbackDidFinishNotification,
                       int(failed ? FinishReason::playbackError : FinishReason::playbackEnded),
                       error ? error->code : 0);
      break;
    }
  }
}

void MediaPlayerController::prepareToPlay() {
  if (engine_) engine_->prepare();
}

void MediaPlayerController::play() {
  if (engine_) engine_->play();
}

void MediaPlayerController::pause() {
  if (engine_) engine_->pause();
}

void MediaPlayerController::stop() {
  if (!engine_) return;
  // The state is updated here rather than left to the engine's event. finished_ is untouched, so a
  // plain stop posts no finish notification.
  engine_->stop();
  if (playbackState_ != PlaybackState::stopped) {
    playbackState_ = PlaybackState::stopped;
    postNotification(playbackStateDidChangeNotification);
  }
}

void MediaPlayerController::stopForUserExit() {
  if (!engine_) return;
  // Runs even when playback has already finished; only the finish notification is then left out.
  stop();
  if (finished_) return;
  finished_ = true;
  postNotification(playbackDidFinishNotification, int(FinishReason::userExited));
}

void MediaPlayerController::shutdown() {
  if (!engine_) return;
  // The handler goes first, so that nothing the engine reports while stopping reaches observers.
  // playbackState_ and the other cached values keep what they last held.
  engine_->setEventHandler(nullptr);
  engine_->stop();
  engine_.reset();
}

// Asks the engine itself, so it can differ from playbackState_ until the matching event has been
// handled.
bool MediaPlayerController::isPlaying() const { return engine_ && engine_->state() == PlayerEngine::State::playing; }

double MediaPlayerController::currentPlaybackTime() const { return engine_ ? engine_->position() : 0; }

void MediaPlayerController::setCurrentPlaybackTime(double seconds) {
  if (engine_) engine_->seek(seconds);
}

double MediaPlayerController::duration() const { return engine_ ? engine_->duration() : 0; }
double MediaPlayerController::playableDuration() const { return engine_ ? engine_->bufferedPosition() : 0; }
graphics::Size MediaPlayerController::naturalSize() const { return engine_ ? engine_->naturalSize() : graphics::Size{}; }
float MediaPlayerController::playbackVolume() const { return engine_ ? engine_->volume() : 1.0f; }
void MediaPlayerController::setPlaybackVolume(float volume) {
  if (engine_) engine_->setVolume(volume);
}
std::optional<std::string> MediaPlayerController::audioCodecName() const {
  return engine_ ? engine_->audioCodec() : std::nullopt;
}
std::optional<std::string> MediaPlayerController::videoCodecName() const {
  return engine_ ? engine_->videoCodec() : std::nullopt;
}
std::optional<std::string> MediaPlayerController::hudValue(const std::string& key) const {
  // Kept in the controller, not the engine, so these values outlive shutdown.
  auto found = hud_.find(key);
  if (found == hud_.end()) return std::nullopt;
  return found->second;
}
graphics::Image MediaPlayerController::currentFrame() const {
  return engine_ ? engine_->currentFrame() : graphics::Image();
}

uint64_t MediaPlayerController::frameCount() const {
  // Falls back to 0 after shutdown, so a view should compare for a difference, not for a larger
  // count.
  return engine_ ? engine_->frameCount() : 0;
}

}  // namespace media
