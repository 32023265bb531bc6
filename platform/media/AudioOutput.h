#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

// Where a player's decoded sound goes: interleaved signed 16-bit samples at a fixed rate and
// channel count. Each output is used by one player's audio thread only (write, latency, flush);
// nothing here calls back.
class AudioOutput {
 public:
  struct Format {
    int sampleRate = 48000;
    int channels = 2;
  };

  virtual ~AudioOutput() = default;

  const Format& format() const { return format_; }

  // Hands `frames` frames over; blocks while the output's buffer is full, which is what paces
  // playback at real time. False when the output broke (the sound server went away).
  virtual bool write(const int16_t* samples, size_t frames) = 0;
  // Seconds of written sound not heard yet.
  virtual double latency() = 0;
  // Drops what is buffered and not heard yet (a seek).
  virtual void flush() = 0;

  // A PulseAudio stream named `name`, or the null sink when the environment variable
  // BMA_AUDIO_OUTPUT is "null", when no sound server answers, or when a factory was set.
  static std::unique_ptr<AudioOutput> make(const Format& format, const char* name);

  // Replaces how `make` builds outputs (tests and benchmarks pick the null sink this way); an
  // empty factory restores the default, and a factory that returns null defers to it. Callable
  // from any thread; the factory runs on the thread that calls `make` (a player's demux thread).
  using Factory = std::function<std::unique_ptr<AudioOutput>(const Format& format)>;
  static void setFactory(Factory factory);

 protected:
  explicit AudioOutput(const Format& format) : format_(format) {}

 private:
  Format format_;
};

}  // namespace media
