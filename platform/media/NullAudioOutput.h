#pragma once

#include "platform/media/AudioOutput.h"

#include <chrono>

namespace media {

// A sink that hears nothing but consumes sound at the rate a sound card would, on its own clock,
// through a small buffer; so a player paces itself and keeps its audio clock exactly as with a
// real output. Without real time it takes everything at once (benchmarks).
class NullAudioOutput : public AudioOutput {
 public:
  // The sound card's buffer that this sink imitates.
  static constexpr double bufferSeconds = 0.05;

  explicit NullAudioOutput(const Format& format, bool realTime = true);

  bool write(const int16_t* samples, size_t frames) override;
  double latency() override;
  void flush() override;

 private:
  using Clock = std::chrono::steady_clock;
  void drain();

  bool realTime_;
  double queued_ = 0;  // seconds written and not yet "played"
  Clock::time_point lastDrain_;
};

}  // namespace media
