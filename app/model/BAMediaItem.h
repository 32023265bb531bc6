#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/BAItemType.h"
#include "app/model/PictureRequest.h"
#include "app/model/PreviewOption.h"
#include "app/model/UPnPMediaInfo.h"
#include "platform/cast/MediaInformation.h"
#include "platform/foundation/ByteSource.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace media {
class PlayerItem;
}

// Every thing the user can browse, preview or play. Items are shared by reference between the
// browse tree, playback screens, renderers and the served-item table.
//
// Threads: everything is called on the main thread, except `getData` and `getPreviewUrl`, which
// the local HTTP server also calls on its connection queue and then waits for. Completions may run
// before the call returns or later on the main queue; callers accept both. Each completion runs at
// most once.
class BAMediaItem {
 public:
  using ProgressHandler = std::function<void(double fraction)>;
  using ImageCompletion = std::function<void(std::optional<graphics::Image>)>;
  using PrepareProgress = std::function<void(ProgressType, double fraction)>;
  using PrepareCompletion = std::function<void(bool ready)>;
  // The URL a player or renderer fetches directly, and a ready player item (phone videos only).
  using PreviewUrlCompletion = std::function<void(std::optional<foundation::Url>, std::shared_ptr<media::PlayerItem>)>;
  // The body to serve; null means "serve by URL" (the server then asks `getPreviewUrl`).
  using DataCompletion = std::function<void(foundation::ByteSourcePtr)>;

  virtual ~BAMediaItem() = default;

  virtual std::string id() const = 0;
  virtual std::string title() const = 0;
  virtual BAItemType type() const = 0;
  virtual std::optional<std::string> itemClass() const = 0;      // class word of a UPnP item
  virtual std::optional<std::string> duration() const = 0;       // display text, "mm:ss" or "h:mm:ss"
  virtual std::optional<graphics::Size> resolution() const = 0;  // pixels
  // The duration text for a list or grid cell, without the main queue waiting for a file to be
  // read: `completion` runs on the main queue, at once when the item knows its duration (the
  // default), later when it has to read the file first. Called on the main queue.
  virtual void loadDuration(std::function<void(std::optional<std::string>)> completion) {
    if (completion) completion(duration());
  }

  // Answers the thumbnail for a cell; `size` (pixels) matters only to items that render artwork.
  // Each answer is what the cell shows from then on. An item may answer twice (a stand-in picture
  // at once, its own picture when it is ready) or not at all (the cell keeps its placeholder).
  // Answers come before the call returns or later on the main queue; the returned request lets a
  // reused cell stop the work for a picture it will no longer show.
  virtual PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) = 0;
  // Produces the large preview image for the option: `completion` runs once with the image or
  // absent, before the call returns or later on the main queue; `progress` (may be empty) runs on
  // the main queue.
  virtual PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                          ImageCompletion completion) = 0;
  // Makes the item ready to be streamed with this option (may change the option).
  virtual void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) = 0;
  virtual void cancelPreparation() = 0;
  virtual void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) = 0;
  virtual void getData(const PreviewOptionPtr& option, DataCompletion completion) = 0;
  // What renderers take. `localBaseUrl` is the local HTTP server as the renderer sees it
  // ("http://<address toward it>:<port>/"). Items served locally register themselves.
  virtual UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) = 0;
  virtual std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                  const foundation::Url& localBaseUrl) = 0;
  // What `getData` serves under the option, for an item that knows it better than its kind tells:
  // the extension of the served path and the Content-Type. Absent leaves both to the item's kind and
  // name. Called on the main thread and on the HTTP server's connection queue.
  struct ServedForm {
    std::string extension;
    std::string contentType;
  };
  virtual std::optional<ServedForm> servedForm(const PreviewOption&) const { return std::nullopt; }
  // Whether `getData` under the option makes its bytes on a queue of its own and answers later (a
  // photo encoded for a TV): the HTTP server then answers the request when they come, rather than
  // waiting for them on the connection queue that every renderer's request shares. Called on the
  // HTTP server's connection queue.
  virtual bool makesDataLater(const PreviewOption&) const { return false; }
};

using BAMediaItemPtr = std::shared_ptr<BAMediaItem>;

// Items that carry song tags.
class MusicItem {
 public:
  virtual ~MusicItem() = default;
  virtual std::optional<std::string> album() const = 0;
  virtual std::optional<std::string> artist() const = 0;
  virtual std::optional<std::string> genre() const = 0;
};
