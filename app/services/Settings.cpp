/*
 * Moves the playback settings between their fields and the user defaults. Enums travel as their
 * raw texts, the photo duration as a whole number and the switches as booleans. Loading checks
 * each value by itself, so one bad entry does not stop the others from being read. Saving writes
 * all of them, then synchronizes once.
 */
#include "app/services/Settings.h"

#include <cmath>
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace {

// These texts find the values already stored. Changing one, even to mend its spelling, would make
// `load` miss what was saved before.
constexpr const char* kResolutionKey = "TV Resolution";
constexpr const char* kTranscodingKey = "Transcoding";
constexpr const char* kPlayerTypeKey = "PlayerType";
constexpr const char* kVideoQualityKey = "VideoQuality";
constexpr const char* kPlayModeKey = "Play Mode";
constexpr const char* kPhotoDurationKey = "Photo Duration";
constexpr const char* kKeepAwakeKey = "Keep the device awake";
constexpr const char* kJoinedProgramKey = "JoinedProductImprovemnetProgram";

// Both ends are allowed. The limits are applied on loading; `save` writes the duration as it
// stands.
constexpr int64_t kMinPhotoDuration = 1;
constexpr int64_t kMaxPhotoDuration = 60;

template <typename E>
void loadEnum(const foundation::UserDefaults& defaults, const char* key, E& field) {
  auto text = defaults.stringForKey(key);
  if (!text) return;
  // A text that matches no case is ignored like a missing one.
  if (auto value = fromRawValue<E>(*text)) field = *value;
}

// A missing key, or a value of another kind, leaves the field at its default.
void loadBoolIfStored(const foundation::UserDefaults& defaults, const char* key, bool& field) {
  if (auto value = defaults.boolForKey(key)) field = *value;
}

// A whole number of seconds; a double that holds a whole number counts too.
std::optional<int64_t> wholeNumber(const foundation::PropertyValue& value) {
  if (auto integer = value.asInteger()) return *integer;
  if (value.isDouble()) {
    double number = *value.asDouble();
    // The tests come before the cast because converting a non-finite or too large double to an
    // integer is undefined in C++. So 5.0 gives 5, while 5.5 gives nothing.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

}  // namespace

void Settings::load() {
  auto& defaults = foundation::UserDefaults::standard();
  loadEnum(defaults, kResolutionKey, resolution);
  loadEnum(defaults, kTranscodingKey, transcoding);
  loadEnum(defaults, kVideoQualityKey, videoQuality);
  loadEnum(defaults, kPlayerTypeKey, playerType);
  loadEnum(defaults, kPlayModeKey, playmode);
  if (auto stored = defaults.object(kPhotoDurationKey)) {
    auto seconds = wholeNumber(*stored);
    // Out-of-range values are dropped, not clamped: 60 is taken, but 0 or 61 leaves the field
    // alone.
    if (seconds && *seconds >= kMinPhotoDuration && *seconds <= kMaxPhotoDuration) duration = *seconds;
  }
  loadBoolIfStored(defaults, kKeepAwakeKey, keepScreenOn);
  loadBoolIfStored(defaults, kJoinedProgramKey, joinedProductImprovemnetProgram);
}

void Settings::save() const {
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kResolutionKey, std::string(rawValue(resolution)));
  defaults.set(kTranscodingKey, std::string(rawValue(transcoding)));
  defaults.set(kPlayerTypeKey, std::string(rawValue(playerType)));
  defaults.set(kVideoQualityKey, std::string(rawValue(videoQuality)));
  defaults.set(kPlayModeKey, std::string(rawValue(playmode)));
  defaults.set(kPhotoDurationKey, duration);
  defaults.set(kKeepAwakeKey, keepScreenOn);
  defaults.set(kJoinedProgramKey, joinedProductImprovemnetProgram);
  defaults.synchronize();
}

// Covers only these four settings; changes to the duration, play mode or switches leave no trace
// here.
void Settings::saveLastValues() {
  lastResolution = resolution;
  lastVideoQuality = videoQuality;
  lastTranscoding = transcoding;
  lastPlayerType = playerType;
}
