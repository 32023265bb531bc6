#pragma once

#include <filesystem>
#include <memory>

#include "app/model/PreviewOption.h"
#include "platform/media/MusicLibrary.h"

class LocalPHAsset;
class LocalPHServer;

namespace media {
class PhotoLibrary;
}

namespace peertest {

// A video of this computer's library as the library screens hand it to a renderer: one clip in
// the Videos folder under `root`, listed by the local library source and prepared for playing.
// Its codecs (Motion JPEG and MP3) are ones the renderer peers decode.
//
// Main queue only; the waits for the source and the preparation are bounded.
class LibraryVideo {
 public:
  static constexpr int kSeconds = 20;

  explicit LibraryVideo(std::filesystem::path root);
  ~LibraryVideo();

  // The clip's item, prepared with `option`; null, with a failure added, when the clip cannot be
  // made, listed or prepared. The clip is made on the first call.
  std::shared_ptr<LocalPHAsset> prepare(const PreviewOptionPtr& option);

 private:
  std::filesystem::path root_;
  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> source_;
};

}  // namespace peertest
