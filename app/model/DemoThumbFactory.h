#pragma once

#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"

#include <filesystem>
#include <mutex>
#include <optional>

// Thumbnails of the demo files that ship with the app (bundle resources "Demo Photo.jpg",
// "Demo Video.mp4", "Demo Music.mp3" under media/), and the first frame or cover art that local
// audio and video files show as thumbnail.
//
// Everything is synchronous: it reads the file on the calling thread (the main thread for
// thumbnails) and never waits on another thread. Callable from any thread.
class DemoThumbFactory {
 public:
  static DemoThumbFactory& shared();

  // The app uses `shared()`; a factory of one's own keeps its own thumbnails (tests).
  DemoThumbFactory() = default;
  DemoThumbFactory(const DemoThumbFactory&) = delete;
  DemoThumbFactory& operator=(const DemoThumbFactory&) = delete;

  // The demo video's first frame and the demo song's cover, made on the first successful read and
  // kept; absent (and tried again next time) while the resource is missing or unusable.
  std::optional<graphics::Image> videoThumb();
  std::optional<graphics::Image> audioThumb();

  // The demo photo, loaded anew on every call.
  static std::optional<graphics::Image> demoPhotoImage();

  // The first frame of a video file, upright.
  static std::optional<graphics::Image> videoFirstFrame(const foundation::Url& fileUrl);

  // The cover picture of an audio file. Once found it is kept as a PNG in the caches folder (see
  // `artworkCachePath`), which answers later calls for the same file without opening it.
  static std::optional<graphics::Image> audioArtwork(const foundation::Url& fileUrl);

  // The saved cover of the demo song: "local_demo_audio.png" in the caches folder (served as the
  // demo song's album art).
  static std::filesystem::path demoAudioArtworkPath();
  // Where the cover of `file` is kept: `demoAudioArtworkPath` for the demo song, else
  // "artwork/<hash>.png" in the caches folder, the hash taken over the path, size and modification
  // time, so that a replaced file gets its new cover.
  static std::filesystem::path artworkCachePath(const std::filesystem::path& file);

 private:
  std::mutex mutex_;  // held while a thumbnail is made, so it is made once
  std::optional<graphics::Image> videoThumb_;
  std::optional<graphics::Image> audioThumb_;
};
