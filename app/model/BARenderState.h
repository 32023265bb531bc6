/*
 * Gives the playback states fixed raw numbers and converts them one way from raw number to state
 * and the other way from state to log name.
 */
#pragma once

#include <optional>

enum class BARenderState { interrupted = -1, stopped = 0, paused = 1, playing = 2, loading = 3, fileError = 5 };

// The state of a raw value; absent for values that name none (4 included).
constexpr std::optional<BARenderState> renderStateFromRaw(int raw) {
  // Each number is matched by hand because a plain cast of 4 would yield a value that no
  // enumerator names.
  switch (raw) {
    case -1:
      return BARenderState::interrupted;
    case 0:
      return BARenderState::stopped;
    case 1:
      return BARenderState::paused;
    case 2:
      return BARenderState::playing;
    case 3:
      return BARenderState::loading;
    case 5:
      return BARenderState::fileError;
    default:
      return std::nullopt;
  }
}

// The state's name as logs spell it.
constexpr const char* renderStateName(BARenderState state) {
  switch (state) {
    case BARenderState::interrupted:
      return "interrupted";
    case BARenderState::stopped:
      return "stopped";
    case BARenderState::paused:
      return "paused";
    case BARenderState::playing:
      return "playing";
    case BARenderState::loading:
      return "loading";
    case BARenderState::fileError:
      return "fileError";
  }
  // Reached only by a value cast from a number outside the enumerators.
  return "unknown";
}
