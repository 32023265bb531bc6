#pragma once

#include "platform/media/AudioOutput.h"

#include <memory>

struct pa_simple;

namespace media {

// A playback stream on the PulseAudio server (or PipeWire's Pulse service) through the simple
// API, with a buffer of about a tenth of a second so that pause and seek are heard quickly.
class PulseAudioOutput : public AudioOutput {
 public:
  // Absent when no server answers.
  static std::unique_ptr<PulseAudioOutput> open(const Format& format, const char* name);

  bool write(const int16_t* samples, size_t frames) override;
  double latency() override;
  void flush() override;

 private:
  struct Free {
    void operator()(pa_simple* stream) const;
  };
  PulseAudioOutput(const Format& format, pa_simple* stream);

  std::unique_ptr<pa_simple, Free> stream_;
};

}  // namespace media
