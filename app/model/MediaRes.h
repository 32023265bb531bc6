#pragma once

#include "platform/foundation/Url.h"
#include "platform/graphics/Geometry.h"
#include "platform/xml/Document.h"
#include "platform/xml/Element.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The XML text of one element of a media server's answer, for passing it on unchanged. With a
// document, the element is serialised on first use, and the document is kept alive until then: a
// browse page makes thousands of items whose text is almost never asked for. Without one, it is
// serialised at once. Thread-safe: the first `text()` may come from any thread.
class ElementText {
 public:
  // `context` is an ancestor of `element` whose namespace declarations the text may need.
  ElementText(std::shared_ptr<const xml::Document> document, xml::Element element, xml::Element context);

  ElementText(const ElementText&) = delete;
  ElementText& operator=(const ElementText&) = delete;

  const std::string& text() const;

  // `element` serialised so that it stands on its own: each namespace prefix it uses that it does
  // not declare itself gets a declaration from `context`, else the usual one of DIDL-Lite ("dc",
  // "upnp", "dlna", ...). Servers declare these once on the root, which the text leaves behind.
  static std::string serialize(xml::Element element, xml::Element context);

 private:
  const bool lazy_;
  mutable std::once_flag once_;
  mutable std::string text_;
  mutable std::shared_ptr<const xml::Document> document_;
  xml::Element element_;
  xml::Element context_;
};

// One "res" element of a media-server item: one form (the file itself, or a copy the server
// converted) in which the server offers the media. Fixed at creation; read from any thread.
class MediaRes {
 public:
  // `element` is the res element, `item` its item; see ElementText for `document`.
  MediaRes(std::string mimeType, foundation::Url mediaUrl, bool isConverted, std::optional<graphics::Size> resolution,
           std::optional<std::string> duration, std::shared_ptr<const xml::Document> document, xml::Element element,
           xml::Element item);

  const std::string mimeType;  // without codec parameters ("video/mp4")
  const foundation::Url mediaUrl;
  const bool isConverted;                          // a copy the server converted (DLNA.ORG_CI=1)
  const std::optional<graphics::Size> resolution;  // pixels
  const std::optional<std::string> duration;       // as the server wrote it ("0:03:25.000")

  // The res element as XML text, for handing it to a renderer unchanged.
  const std::string& xml() const { return xml_.text(); }

 private:
  ElementText xml_;
};

using MediaResPtr = std::shared_ptr<const MediaRes>;
