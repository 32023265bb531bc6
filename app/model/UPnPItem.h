#pragma once

#include "app/model/BAMediaItem.h"
#include "app/model/MediaRes.h"
#include "platform/xml/Document.h"
#include "platform/xml/Element.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// MusicItem answered from UPnPItem's stored tags. The tags are public fields named like the
// accessors, so the accessors live in this base, out of their way.
class UPnPItemTags : public MusicItem {
 public:
  std::optional<std::string> album() const override;
  std::optional<std::string> artist() const override;
  std::optional<std::string> genre() const override;
};

// A container or item of a UPnP media server, read from one child element of a DIDL-Lite Browse
// answer. It is played by handing the server's own resource URL to the renderer; only a photo
// that must be scaled, turned or cropped for the TV is served by the local HTTP server, re-encoded.
//
// Always make it with std::make_shared: handing a photo to a renderer registers the item itself in
// the served-item table.
//
// Threads: built on the thread that parses the answer (the main thread) and not changed after
// that; read from the main thread and from the HTTP server's connection queue (`getData`,
// `getPreviewUrl`, `needsLocalServing`, `didl()` and the resources' `xml()`). Image loads complete
// on the main queue; the other completions run before the call returns.
class UPnPItem : public BAMediaItem, public UPnPItemTags, public std::enable_shared_from_this<UPnPItem> {
 public:
  // Reads the element now, serialising its XML text at once (the element may die with its
  // document right after).
  explicit UPnPItem(xml::Element element);
  // Reads an element of `document`, which is kept until the XML texts have been asked for once
  // (without a document: as above). Use this for whole browse pages: serialising every item up
  // front costs about as much as parsing the page.
  UPnPItem(xml::Element element, std::shared_ptr<const xml::Document> document);

  UPnPItem(const UPnPItem&) = delete;
  UPnPItem& operator=(const UPnPItem&) = delete;

  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override { return itemClass_; }
  // Of the first resource.
  std::optional<std::string> duration() const override;
  std::optional<graphics::Size> resolution() const override;

  void loadThumbnail(const ui::ImageViewPtr& imageView, graphics::Size size) override;
  void loadPreviewImage(const ui::ImageViewPtr& imageView, const PreviewOptionPtr& option, ProgressHandler progress,
                        ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  // The first resource's URL; the option is not looked at.
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  // Photos only: the picture from the image cache, fitted to the option and JPEG-encoded; null on a
  // cache miss, so that the server redirects to the media server. Blocks while the cache answers.
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

  // Whether the photo must go through the local HTTP server: turned or cropped, or larger than
  // the option's output resolution (unless that is Original).
  virtual bool needsLocalServing(const PreviewOption& option) const;

  // The whole element as XML text.
  const std::string& didl() const { return didl_.text(); }

  std::optional<std::string> thumbnailUrl;  // a server thumbnail (a "_TN" res, else albumArtURI)
  std::optional<std::string> album;
  std::optional<std::string> artist;
  std::optional<std::string> genre;
  std::optional<std::string> date;
  std::vector<MediaResPtr> resources;  // in document order; res elements without usable URL left out

 private:
  void readResource(xml::Element res, xml::Element item, const std::shared_ptr<const xml::Document>& document);
  std::string registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl);

  std::string id_;
  std::string title_ = "unname";
  BAItemType type_ = BAItemType::item;
  std::optional<std::string> itemClass_;
  ElementText didl_;
};

using UPnPItemPtr = std::shared_ptr<UPnPItem>;
