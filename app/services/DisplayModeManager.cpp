/*
 * Keeps one display mode for each source in a fixed key table and mirrors it in the user defaults.
 * The constructor turns every table row into a node, reading its stored value once. Later reads
 * are answered from the nodes alone, while a change updates the node first and then writes it
 * under the same key. A source outside the table has no node, so reading it gives thumbnails and
 * setting it does nothing.
 */
#include "app/services/DisplayModeManager.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/UserDefaults.h"

namespace {

using Type = MediaItemsRootSourceType;

// The stored keys, in the order the nodes are made.
constexpr std::array<std::pair<const char*, Type>, 7> kKeys{{
    {"MovieKey", Type::mediaItemsRootSourceType_Movie},
    {"TVKey", Type::mediaItemsRootSourceType_TV},
    {"HearthboxVideoKey", Type::mediaItemsRootSourceType_Video_Hearthbox},
    {"HearthboxPhotoKey", Type::mediaItemsRootSourceType_Photo_Hearthbox},
    {"HearthboxPhotoVideoKey", Type::mediaItemsRootSourceType_Photo_Video_Hearthbox},
    {"LocalVideoKey", Type::mediaItemsRootSourceType_Video_Local},
    {"LocalPhotoKey", Type::mediaItemsRootSourceType_Photo_Local},
}};

const char* keyFor(Type type) {
  for (const auto& [key, keyType] : kKeys) {
    if (keyType == type) return key;
  }
  return nullptr;
}

// Guards the making and dropping of the instance only. The nodes are read and changed outside this
// lock.
std::mutex sharedMutex;
std::unique_ptr<DisplayModeManager> sharedInstance;

}  // namespace

const char* contentWord(MediaItemsRootSourceType type) {
  switch (type) {
    case Type::mediaItemsRootSourceType_Movie:
    case Type::mediaItemsRootSourceType_TV:
    case Type::mediaItemsRootSourceType_Video_Hearthbox:
    case Type::mediaItemsRootSourceType_Video_Local:
      return "videos";
    case Type::mediaItemsRootSourceType_Photo_Local:
    case Type::mediaItemsRootSourceType_Photo_Hearthbox:
      return "photos";
    case Type::mediaItemsRootSourceType_Music_Local:
    case Type::mediaItemsRootSourceType_Music_Hearthbox:
      return "music";
    // Reached by the mixed photo and video source, the slide show and the others, which no single
    // word above fits.
    default:
      return "media";
  }
}

DisplayModeManager::DisplayModeManager() {
  auto& defaults = foundation::UserDefaults::standard();
  for (const auto& [key, type] : kKeys) {
    // The app only writes 0 or 1; anything else (or a foreign value) shows thumbnails.
    auto stored = defaults.integerForKey(key).value_or(0);
    array.push_back({stored == 1 ? DisplayMode::list : DisplayMode::thumbnail, type});
  }
}

bool DisplayModeManager::keepsDisplayMode(MediaItemsRootSourceType type) {
  return keyFor(type) != nullptr;
}

DisplayModeManager& DisplayModeManager::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance.reset(new DisplayModeManager);
  return *sharedInstance;
}

// Destroys the nodes as well, so a reference taken from `shared` before this call must not be used
// after it.
void DisplayModeManager::resetShared() {
  std::lock_guard lock(sharedMutex);
  sharedInstance.reset();
}

DisplayMode DisplayModeManager::displayMode(MediaItemsRootSourceType type) const {
  for (const auto& node : array) {
    if (node.rootSourceType == type) return node.displayMode;
  }
  return DisplayMode::thumbnail;
}

void DisplayModeManager::setDisplayMode(MediaItemsRootSourceType type, DisplayMode mode) {
  for (auto& node : array) {
    if (node.rootSourceType != type) continue;
    node.displayMode = mode;
    if (const char* key = keyFor(type)) {
      auto& defaults = foundation::UserDefaults::standard();
      // The enum's number is the stored form, and the constructor reads 1 back as list.
      // Renumbering `DisplayMode` would change the meaning of choices already stored.
      defaults.set(key, static_cast<int64_t>(mode));
      defaults.synchronize();
    }
    // The table lists each source once, so the first matching node ends the search.
    return;
  }
}
