#pragma once

#include "app/model/BAMediaItem.h"
#include "app/model/MediaRes.h"
#include "platform/xml/Document.h"
#include "platform/xml/Element.h"

#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// The item keeps the parsed answer for as long as it lives: its texts are views into it (entities
// already decoded by the parser), its resources point into it, and its XML texts are serialised
// from it when first asked for. A browse page of thousands of entries is read without copying.
//
// Always make it with std::make_shared: handing a photo to a renderer registers the item itself in
// the served-item table.
//
// Threads: built on the thread that parses the answer (the main thread) and not changed after
// that; read from the main thread and from the HTTP server's connection queue (`getData`,
// `getPreviewUrl`, `needsLocalServing`, `didl()`, the resources' `xml()` and URLs). Image loads
// complete on the main queue; the other completions run before the call returns.
class UPnPItem : public BAMediaItem, public UPnPItemTags, public std::enable_shared_from_this<UPnPItem> {
 public:
  // Reads an element whose document may die right after: the item keeps a copy of the element in
  // a document of its own (serialised and parsed anew, tens of kilobytes; for single items, not
  // for browse pages).
  explicit UPnPItem(xml::Element element);
  // Reads an element of `document`, which the item keeps (without a document: as above). Use
  // this for whole browse pages.
  UPnPItem(xml::Element element, std::shared_ptr<const xml::Document> document);

  UPnPItem(const UPnPItem&) = delete;
  UPnPItem& operator=(const UPnPItem&) = delete;

  std::string id() const override { return std::string(id_); }
  std::string title() const override { return std::string(title_); }
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override;
  // Of the first resource.
  std::optional<std::string> duration() const override;
  std::optional<graphics::Size> resolution() const override;

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  // A photo's own picture or another item's thumbnail, downloaded; without either, the app's preview
  // placeholder in the media's shape (its resolution, else 16 x 9 points).
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  // The first resource's URL; the option is not looked at. Absent when the item has no resource
  // or that URL does not parse.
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

  // Texts as the server wrote them, views into the item's document: valid while the item lives
  // (copy them to keep them longer).
  std::optional<std::string_view> thumbnailUrl;  // a server thumbnail (a "_TN" res, else albumArtURI)
  std::optional<std::string_view> album;
  std::optional<std::string_view> artist;
  std::optional<std::string_view> genre;
  std::optional<std::string_view> date;
  MediaResList resources;  // in document order; res elements without a web URL left out

 private:
  // What an item is read from: an element and the document it keeps.
  struct Source {
    xml::Element element;
    std::shared_ptr<const xml::Document> document;
  };
  static Source sourceFor(xml::Element element, std::shared_ptr<const xml::Document> document);
  explicit UPnPItem(Source source);

  void readResource(xml::Element res, xml::Element item);
  // The element's text: a view into the document for the common leaf, else kept in the item.
  std::string_view textOf(xml::Element element);
  std::string_view keep(std::string text);
  // The first resource, when its URL parses.
  MediaResPtr playableResource() const;
  std::string registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl);

  std::shared_ptr<const xml::Document> document_;
  std::forward_list<std::string> keptTexts_;  // texts that are no view into the document
  std::string_view id_;
  std::string_view title_ = "unname";
  BAItemType type_ = BAItemType::item;
  std::optional<std::string_view> itemClass_;
  ElementText didl_;
};

using UPnPItemPtr = std::shared_ptr<UPnPItem>;
