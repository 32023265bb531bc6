/*
 * Makes a short clip with ffmpeg under a given root and returns it as a library item made ready
 * for a renderer. The clip, photo library and source are set up once and kept; a later call lists
 * the folder again and prepares the item with its own option. Listing and preparing answer through
 * callbacks, so the main queue is run here until the answer arrives or the limit passes.
 */
#include "tests/peers/LibraryVideo.h"

#include "app/localmedia/LocalPHAsset.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/FolderItem.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/media/PhotoLibrary.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peertest {

namespace {

// Listing a folder and preparing a small clip take moments; generous for a loaded machine.
constexpr double kLimit = peerlimits::seconds(peerlimits::kScreen);

}  // namespace

LibraryVideo::LibraryVideo(std::filesystem::path root) : root_(std::move(root)) {}

LibraryVideo::~LibraryVideo() = default;

std::shared_ptr<LocalPHAsset> LibraryVideo::prepare(const PreviewOptionPtr& option) {
  // source_ is set last and so marks a finished setup: after a failed ffmpeg run it is still null,
  // and the next call tries again.
  if (!source_) {
    auto videos = root_ / "Videos";
    std::filesystem::create_directories(videos);
    const std::string seconds = std::to_string(kSeconds);
    if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + seconds, "-f", "lavfi",
                                 "-i", "sine=frequency=440:duration=" + seconds, "-shortest", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", (videos / "clip.mp4").string()})) {
      ADD_FAILURE() << "ffmpeg could not make the library's clip";
      return nullptr;
    }
    photos_ = media::PhotoLibrary::make({root_ / "Pictures", videos}, root_ / "photo-cache");
    music_.setFolder(root_ / "Music");
    source_ = std::make_shared<LocalPHServer>(photos_, music_);
  }

  // Without a value there is no answer yet; an answer with an empty list ends the wait and then
  // fails the size check.
  std::optional<std::vector<BAMediaItemPtr>> children;
  source_->browser(
      std::make_shared<FolderItem>("2#LimitedPhotoLibrary", "2#LimitedPhotoLibrary"), 0, 50,
      [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& list, bool, int) { children = list; });
  if (!dispatch::main().runUntil([&] { return children.has_value(); }, kLimit)) {
    ADD_FAILURE() << "the library source listed nothing";
    return nullptr;
  }
  if (children->size() != 1) {
    ADD_FAILURE() << "the library lists " << children->size() << " items, not the one clip";
    return nullptr;
  }
  auto item = std::dynamic_pointer_cast<LocalPHAsset>(children->front());
  if (!item) {
    ADD_FAILURE() << "the library's item is not this computer's video";
    return nullptr;
  }
  std::optional<bool> prepared;
  item->prepare(option, nullptr, [&](bool ok) { prepared = ok; });
  // A wait that runs out and an answer of false both fail here; the value is read only after the
  // wait succeeded.
  if (!dispatch::main().runUntil([&] { return prepared.has_value(); }, kLimit) || !*prepared) {
    ADD_FAILURE() << "the clip was not prepared";
    return nullptr;
  }
  return item;
}

}  // namespace peertest
