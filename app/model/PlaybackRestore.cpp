/*
 * Keeps one video id and its position in memory and mirrors them in the user defaults. The first
 * use of the shared object loads the stored pair; later reads come from memory, while saving and
 * cleaning change memory first and the defaults after it.
 */
#include "app/model/PlaybackRestore.h"

#include <memory>
#include <mutex>

#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr const char* kLastVideoIdKey = "PlaybackRestore.LastVideoID";
constexpr const char* kLastPositionKey = "PlaybackRestore.LastVideoPlaybackPosition";

std::mutex sharedMutex;
std::unique_ptr<PlaybackRestore> sharedInstance;

}  // namespace

PlaybackRestore::PlaybackRestore() { load(); }

PlaybackRestore& PlaybackRestore::shared() {
  // The lock covers creating and replacing the object, not the use of the returned reference or
  // its fields.
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance.reset(new PlaybackRestore);
  return *sharedInstance;
}

void PlaybackRestore::resetShared() {
  std::lock_guard lock(sharedMutex);
  // References obtained from `shared()` earlier dangle after this.
  sharedInstance.reset();
}

void PlaybackRestore::save(const std::string& videoId, double playbackPosition) {
  advancedLogger.info("PlaybackRestore svae video playback position. id: {},  position: {}", videoId,
                      Util::decimalText(playbackPosition));
  _lastVideoId = videoId;
  _lastVideoPlaybackPosition = playbackPosition;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kLastVideoIdKey, videoId);
  defaults.set(kLastPositionKey, playbackPosition);
  defaults.synchronize();
}

void PlaybackRestore::clean() {
  advancedLogger.info("PlaybackRestore clean video playback position");
  // Both fields are emptied together, so a position never stays behind without its id.
  _lastVideoId.reset();
  _lastVideoPlaybackPosition.reset();
  auto& defaults = foundation::UserDefaults::standard();
  defaults.remove(kLastVideoIdKey);
  defaults.remove(kLastPositionKey);
  defaults.synchronize();
}

void PlaybackRestore::load() {
  auto& defaults = foundation::UserDefaults::standard();
  auto id = defaults.stringForKey(kLastVideoIdKey);
  // A stored id without a readable position resumes at 0.0.
  double position = defaults.doubleForKey(kLastPositionKey).value_or(0.0);
  // Without a stored id both fields keep what they held, and a position stored alone is ignored.
  if (!id) return;
  _lastVideoId = *id;
  _lastVideoPlaybackPosition = position;
}
