/*
 * Imitates a sound card's queue with a single number, the seconds still to be played, which
 * `drain` lowers by the steady clock's progress since its last call. In real time, `write` and
 * `latency` drain first, so that they work with the current fill.
 */
#include "platform/media/NullAudioOutput.h"

#include <algorithm>
#include <thread>

namespace media {

NullAudioOutput::NullAudioOutput(const Format& format, bool realTime)
    : AudioOutput(format), realTime_(realTime), lastDrain_(Clock::now()) {}

void NullAudioOutput::drain() {
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - lastDrain_).count();
  lastDrain_ = now;
  queued_ = std::max(0.0, queued_ - elapsed);
}

bool NullAudioOutput::write(const int16_t*, size_t frames) {
  if (!realTime_) return true;
  drain();
  const double seconds = double(frames) / format().sampleRate;
  // Waits only for the room this write needs, as a blocking sound-card write does.
  const double excess = queued_ + seconds - std::max(bufferSeconds, seconds);
  // With 0.04 seconds queued, a write of 0.02 exceeds the 0.05 buffer by 0.01 and sleeps that
  // long. A write longer than the buffer waits until the queue is empty.
  if (excess > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(excess));
    drain();
  }
  queued_ += seconds;
  return true;
}

double NullAudioOutput::latency() {
  if (!realTime_) return 0;
  drain();
  return queued_;
}

void NullAudioOutput::flush() {
  drain();
  queued_ = 0;
}

}  // namespace media
