#pragma once

#include <vector>

enum class DisplayMode { thumbnail = 0, list = 1 };

// The top-level library sources.
enum class MediaItemsRootSourceType {
  mediaItemsRootSourceType_Movie,
  mediaItemsRootSourceType_TV,
  mediaItemsRootSourceType_Video_Hearthbox,
  mediaItemsRootSourceType_Video_Local,
  mediaItemsRootSourceType_Photo_Local,
  mediaItemsRootSourceType_Music_Local,
  mediaItemsRootSourceType_Music_Hearthbox,
  mediaItemsRootSourceType_Photo_Hearthbox,
  mediaItemsRootSourceType_Photo_Video_Hearthbox,
  mediaItemsRootSourceType_SlideShow,
  mediaItemsRootSourceType_Others,
};

// What a library source holds, in a word for the log: "videos", "photos", "music" or "media".
const char* contentWord(MediaItemsRootSourceType type);

struct DisplayNode {
  DisplayMode displayMode;
  MediaItemsRootSourceType rootSourceType;
};

// The per-library choice between a thumbnail grid and a list. Writes through on each change.
// Main thread only.
class DisplayModeManager {
 public:
  static DisplayModeManager& shared();
  static void resetShared();  // tests: the next `shared()` reads the store anew

  // Whether the source has a node here: the visual libraries (movies, TV, videos and photos).
  static bool keepsDisplayMode(MediaItemsRootSourceType type);

  // The mode of the source's node; thumbnail for a source that has none.
  DisplayMode displayMode(MediaItemsRootSourceType type) const;
  // Updates and stores the mode of the source's node; a source without a node is left alone.
  void setDisplayMode(MediaItemsRootSourceType type, DisplayMode mode);

  std::vector<DisplayNode> array;

 private:
  DisplayModeManager();
};
