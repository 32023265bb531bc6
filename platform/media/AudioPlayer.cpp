/*
 * Plays a sound file through a PlayerEngine with video turned off. `make` turns the location into
 * a path, probes it for an audio codec and only then builds the engine. Control calls go straight
 * to that engine, while its end and failure events travel back through the handler to the
 * delegate.
 */
#include "platform/media/AudioPlayer.h"

#include "platform/media/MediaProbe.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PlayerEngine.h"

#include <cmath>

namespace media {

std::unique_ptr<AudioPlayer> AudioPlayer::make(const std::string& location) {
  std::string path = location;
  // A song of the music library is played from the file the library found it in.
  if (MusicLibrary::isAssetUrl(location)) {
    auto file = MusicLibrary::shared().fileForAssetUrl(location);
    if (!file) return nullptr;
    path = file->string();
  }
  auto info = probe(path);
  if (!info || !info->audioCodec) return nullptr;
  std::unique_ptr<AudioPlayer> player(new AudioPlayer());
  // A NaN or infinite duration becomes 0, so 0 can also mean that the length is unknown.
  player->duration_ = std::isfinite(info->duration) ? info->duration : 0;
  PlayerEngine::Options options;
  options.noVideo = true;
  player->engine_ = PlayerEngine::make(path, std::move(options));
  AudioPlayer* raw = player.get();
  // The engine's events arrive on the main queue and never after the engine (owned here) is gone.
  player->engine_->setEventHandler([raw](const PlayerEngine::Event& event) {
    if (event.type != PlayerEngine::EventType::completed && event.type != PlayerEngine::EventType::failed) return;
    // The lock keeps the delegate alive during the call; with none set, or one already gone, the
    // event is dropped.
    auto delegate = raw->delegate.lock();
    if (!delegate) return;
    if (event.type == PlayerEngine::EventType::completed) {
      delegate->audioPlayerDidFinishPlaying(*raw, true);
    } else {
      const auto error = raw->engine_->error();
      delegate->audioPlayerDecodeErrorDidOccur(*raw, error ? error->code : 0);
    }
  });
  return player;
}

AudioPlayer::~AudioPlayer() {
  // The handler holds a raw pointer to this player, so it is detached before the shared engine is
  // released.
  engine_->setEventHandler(nullptr);
}

bool AudioPlayer::prepareToPlay() {
  engine_->prepare();
  return engine_->state() != PlayerEngine::State::failed;
}

bool AudioPlayer::play() {
  engine_->prepare();
  engine_->play();
  // True means only that the engine has not failed yet; a later failure reaches the delegate.
  return engine_->state() != PlayerEngine::State::failed;
}

void AudioPlayer::pause() {
  engine_->pause();
}
void AudioPlayer::stop() {
  engine_->pause();
}

bool AudioPlayer::isPlaying() const {
  return engine_->state() == PlayerEngine::State::playing;
}
double AudioPlayer::currentTime() const {
  return engine_->position();
}
void AudioPlayer::setCurrentTime(double seconds) {
  engine_->seek(seconds);
}
float AudioPlayer::volume() const {
  return engine_->volume();
}
void AudioPlayer::setVolume(float volume) {
  engine_->setVolume(volume);
}

}  // namespace media
