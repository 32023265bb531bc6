#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/model/BAMediaItem.h"
#include "app/model/StreamRelayItem.h"
#include "platform/foundation/Url.h"

// One resolved video of the video site: the progressive stream chosen for it and what came with
// it. A UPnP renderer gets a served path of the local HTTP server, which relays the stream
// (YouTubeResponse); a cast receiver gets the stream's own URL. The item has no bytes, preview or
// preparation of its own: those requirements return at once and never complete.
//
// Made and filled on the main queue by YouTubeHelper; nothing but `cookie` changes once it has
// been handed to a renderer. The relay reads it on the HTTP connection queue, so `cookie` is
// replaced whole under a lock. Always make it with std::make_shared: it registers itself in the
// served-item table.
class YouTubeAsset : public BAMediaItem, public StreamRelayItem, public std::enable_shared_from_this<YouTubeAsset> {
 public:
  using Cookies = std::map<std::string, std::string>;

  // The title is "Unknown" until the site's answer gives one.
  YouTubeAsset(std::string id, foundation::Url streamingUrl, uint64_t contentLength);
  ~YouTubeAsset() override;

  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return BAItemType::videoItem; }
  std::optional<std::string> itemClass() const override { return std::nullopt; }
  // Whole seconds as text ("213").
  std::optional<std::string> duration() const override { return duration_; }
  // width x height when both are known.
  std::optional<graphics::Size> resolution() const override;

  PictureRequest loadThumbnail(graphics::Size, ImageCompletion) override { return {}; }
  PictureRequest loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion) override { return {}; }
  void prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion) override {}
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion) override {}
  void getData(const PreviewOptionPtr&, DataCompletion) override {}

  // Registers a new served path ending in ".mp4" and describes it as an MP4 video.
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  // The site's stream URL itself, without cookies; both arguments are ignored.
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

  const foundation::Url& streamingUrl() const { return streamingUrl_; }
  // Size of the stream in bytes; 0 when the site did not know it.
  uint64_t contentLength() const { return contentLength_; }

  void setTitle(std::string title) { title_ = std::move(title); }
  void setDuration(std::optional<std::string> duration) { duration_ = std::move(duration); }

  // Cookie name to value of the user's session on the site, for the relay's requests. Any thread.
  std::optional<Cookies> cookie() const;
  void setCookie(std::optional<Cookies> cookie);

  std::string describe() const;

  std::optional<std::string> shortDescription;
  std::optional<foundation::Url> thumbnail;  // the widest one
  std::optional<int> width;                  // of the chosen stream, pixels
  std::optional<int> height;
  std::optional<int> audioChannels;

 private:
  const std::string id_;
  std::string title_ = "Unknown";
  std::optional<std::string> duration_;
  const foundation::Url streamingUrl_;
  const uint64_t contentLength_;

  mutable std::mutex cookieMutex_;
  std::optional<Cookies> cookie_;
};
