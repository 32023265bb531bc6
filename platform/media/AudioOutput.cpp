/*
 * Chooses the sink a player writes to: the installed factory first, then PulseAudio, then the null
 * sink, so `make` falls through on each null.
 */
#include "platform/media/AudioOutput.h"

#include "platform/media/NullAudioOutput.h"
#include "platform/media/PulseAudioOutput.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace media {

namespace {

std::mutex factoryMutex;
AudioOutput::Factory& factory() {
  static AudioOutput::Factory current;
  return current;
}

}  // namespace

void AudioOutput::setFactory(Factory made) {
  std::lock_guard lock(factoryMutex);
  factory() = std::move(made);
}

std::unique_ptr<AudioOutput> AudioOutput::make(const Format& format, const char* name) {
  Factory current;
  {
    // Copied under the lock but called after it is released, so a factory may itself call
    // `setFactory` or `make` without deadlocking.
    std::lock_guard lock(factoryMutex);
    current = factory();
  }
  if (current) {
    if (auto output = current(format)) return output;
  }
  const char* choice = std::getenv("BMA_AUDIO_OUTPUT");
  if (!(choice && std::string_view(choice) == "null")) {
    if (auto pulse = PulseAudioOutput::open(format, name)) return pulse;
  }
  return std::make_unique<NullAudioOutput>(format);
}

}  // namespace media
