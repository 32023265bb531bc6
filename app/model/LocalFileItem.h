#pragma once

#include "app/model/BAMediaItem.h"
#include "platform/foundation/Url.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One file on this computer as a media item: a file the user picked, or (as LocalDemoItem) one
// of the demo files. Renderers get it through the local HTTP server: photos re-encoded as JPEG,
// everything else as the file's own bytes, read by range from the file.
//
// Make it with std::make_shared: it registers itself in the served-item table. Descriptions and
// thumbnails are asked for on the main thread; `getData` and its variants run on the HTTP
// server's connection queue and complete synchronously, on that thread, before they return.
class LocalFileItem : public BAMediaItem, public std::enable_shared_from_this<LocalFileItem> {
 public:
  // A new UUID as id; the type from the file name's extension.
  explicit LocalFileItem(foundation::Url url);

  const foundation::Url& url() const { return url_; }

  // A picture served as the item's album art (the demo song's saved cover). Set by the creator
  // before the item is handed out; not changed afterwards.
  const std::optional<std::filesystem::path>& albumArt() const { return albumArt_; }
  void setAlbumArt(std::optional<std::filesystem::path> path) { albumArt_ = std::move(path); }

  std::string id() const override { return id_; }
  // The file name with its extension.
  std::string title() const override;
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override { return std::nullopt; }
  // Absent for photos; else the media duration as display text ("00:00" when it is unknown).
  std::optional<std::string> duration() const override;
  // Probes the file on a background queue the first time.
  void loadDuration(std::function<void(std::optional<std::string>)> completion) override;
  // Videos always report 1280 x 720, whatever the file holds.
  std::optional<graphics::Size> resolution() const override;

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  // The album art for an album-art option; a photo re-encoded for the option; else the file.
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

  // The preview picture: a photo itself, a video's first frame, an audio file's cover.
  // Synchronous, on the calling thread.
  virtual void thumbnailImage(ImageCompletion completion);
  // The photo turned, cut and fitted for the option, as JPEG of the option's quality; null when
  // the file is not a readable picture.
  virtual void imageData(const PreviewOptionPtr& option, DataCompletion completion);
  // The file's bytes, read by range on demand; null when it cannot be opened.
  virtual void fileData(const PreviewOptionPtr& option, DataCompletion completion);

  // The MIME type announced to renderers: "image/jpeg" for photos (always re-encoded), else the
  // type of the container the file holds ("video/x-matroska", "audio/flac"), or of the extension
  // when the file is no media FFmpeg reads ("video/mp4" for a video and "audio/mpeg" for anything
  // else that has none).
  std::string mimeType() const;
  // Songs and videos are served as they are: under their own extension and `mimeType`.
  std::optional<ServedForm> servedForm(const PreviewOption& option) const override;

 private:
  // What the file holds, read once: the name of FFmpeg's demuxer that read it (empty when none
  // could) and whether it has a video stream; also fills the duration.
  struct Held {
    std::string container;
    bool hasVideo = false;
  };
  const Held& held() const;

  std::string id_;
  BAItemType type_;
  std::optional<std::filesystem::path> albumArt_;
  foundation::Url url_;

  mutable std::once_flag durationOnce_;
  mutable std::optional<std::string> duration_;
  mutable Held held_;
  mutable std::atomic<bool> durationKnown_{false};  // set once duration_ is written
};

using LocalFileItemPtr = std::shared_ptr<LocalFileItem>;
