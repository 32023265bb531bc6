/*
 * Plays interleaved 16-bit samples through one PulseAudio stream, made by open() and freed with
 * the object. write() hands over sound, latency() tells how long until it is heard, and flush()
 * drops what is buffered. Errors become plain results: null, false or a latency of zero.
 */
#include "platform/media/PulseAudioOutput.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>

namespace media {

namespace {

// A short target buffer: the simple API cannot pause a stream, so what is buffered still plays
// after a pause and before a seek's flush lands.
constexpr double kTargetBufferSeconds = 0.1;

}  // namespace

void PulseAudioOutput::Free::operator()(pa_simple* stream) const { pa_simple_free(stream); }

PulseAudioOutput::PulseAudioOutput(const Format& format, pa_simple* stream)
    : AudioOutput(format), stream_(stream) {}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::open(const Format& format, const char* name) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = uint32_t(format.sampleRate);
  spec.channels = uint8_t(format.channels);
  const uint32_t bytesPerSecond = uint32_t(format.sampleRate * format.channels * 2);
  pa_buffer_attr attributes{};
  // uint32_t(-1) leaves a value to the server; only tlength, the amount it tries to keep buffered,
  // is chosen here.
  attributes.maxlength = uint32_t(-1);
  // At 48000 Hz stereo, 48000 * 2 * 2 = 192000 bytes a second give 19200 bytes.
  attributes.tlength = uint32_t(bytesPerSecond * kTargetBufferSeconds);
  attributes.prebuf = uint32_t(-1);
  attributes.minreq = uint32_t(-1);
  attributes.fragsize = uint32_t(-1);
  int error = 0;
  // `name` labels the stream, not a device: the null server and device pick the defaults.
  pa_simple* stream = pa_simple_new(nullptr, "BeamoraPRO", PA_STREAM_PLAYBACK, nullptr, name, &spec, nullptr,
                                    &attributes, &error);
  if (!stream) return nullptr;
  return std::unique_ptr<PulseAudioOutput>(new PulseAudioOutput(format, stream));
}

bool PulseAudioOutput::write(const int16_t* samples, size_t frames) {
  int error = 0;
  const size_t bytes = frames * size_t(format().channels) * sizeof(int16_t);
  return pa_simple_write(stream_.get(), samples, bytes, &error) == 0;
}

double PulseAudioOutput::latency() {
  int error = 0;
  const pa_usec_t usec = pa_simple_get_latency(stream_.get(), &error);
  // pa_usec_t is unsigned, so the error value would otherwise read as an enormous delay.
  return usec == pa_usec_t(-1) ? 0.0 : double(usec) / 1e6;
}

void PulseAudioOutput::flush() {
  int error = 0;
  pa_simple_flush(stream_.get(), &error);
}

}  // namespace media
