// The PulseAudio functions the sound output calls, each defined here to forward to libpulse's
// own, found in the library loaded when the first sound is played. The program links no libpulse
// (with the sound-file and codec libraries it brings), so a window that plays nothing never maps
// them.
//
// Each definition repeats the declaration in the header (a list that differs does not compile)
// and is hidden, so that no library loaded later binds to it in libpulse's place. When libpulse
// did not load a stream cannot be made (null, with an error code), as when no sound server runs:
// the output then falls back to its null sink. Any thread.
#include <pulse/error.h>
#include <pulse/simple.h>

#include "platform/foundation/LoadedLibrary.h"

namespace {

foundation::LoadedLibrary& pulseLibrary() {
  // Never destroyed: a player's thread may still write while the process exits.
  static auto* const library =
      new foundation::LoadedLibrary(BMA_PULSE_LIBRARY, "media", "sound cannot play: libpulse-simple did not load");
  return *library;
}

void setError(int* error) {
  if (error) *error = PA_ERR_NOTSUPPORTED;
}

}  // namespace

#define BMA_PULSE_HIDDEN __attribute__((visibility("hidden")))

BMA_PULSE_HIDDEN pa_simple* pa_simple_new(const char* server, const char* name, pa_stream_direction_t dir,
                                          const char* dev, const char* stream_name, const pa_sample_spec* ss,
                                          const pa_channel_map* map, const pa_buffer_attr* attr, int* error) {
  static constinit foundation::LoadedFunction function{pulseLibrary, "pa_simple_new"};
  if (auto* call = function.as<decltype(::pa_simple_new)>()) {
    return call(server, name, dir, dev, stream_name, ss, map, attr, error);
  }
  setError(error);
  return nullptr;
}

BMA_PULSE_HIDDEN void pa_simple_free(pa_simple* s) {
  static constinit foundation::LoadedFunction function{pulseLibrary, "pa_simple_free"};
  if (auto* call = function.as<decltype(::pa_simple_free)>()) call(s);
}

BMA_PULSE_HIDDEN int pa_simple_write(pa_simple* s, const void* data, size_t bytes, int* error) {
  static constinit foundation::LoadedFunction function{pulseLibrary, "pa_simple_write"};
  if (auto* call = function.as<decltype(::pa_simple_write)>()) return call(s, data, bytes, error);
  setError(error);
  return -1;
}

BMA_PULSE_HIDDEN int pa_simple_flush(pa_simple* s, int* error) {
  static constinit foundation::LoadedFunction function{pulseLibrary, "pa_simple_flush"};
  if (auto* call = function.as<decltype(::pa_simple_flush)>()) return call(s, error);
  setError(error);
  return -1;
}

BMA_PULSE_HIDDEN pa_usec_t pa_simple_get_latency(pa_simple* s, int* error) {
  static constinit foundation::LoadedFunction function{pulseLibrary, "pa_simple_get_latency"};
  if (auto* call = function.as<decltype(::pa_simple_get_latency)>()) return call(s, error);
  setError(error);
  return static_cast<pa_usec_t>(-1);
}
