#pragma once

#include "platform/foundation/Url.h"
#include "platform/graphics/Geometry.h"
#include "platform/xml/Element.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The XML text of one element of a media server's answer, for passing it on unchanged, serialised
// on first use: a browse page makes thousands of items whose text is almost never asked for. The
// element's document must outlive it (its owner keeps the document). Thread-safe: the first
// `text()` may come from any thread.
class ElementText {
 public:
  // `context` is an ancestor of `element` whose namespace declarations the text may need.
  ElementText(xml::Element element, xml::Element context) : element_(element), context_(context) {}

  ElementText(const ElementText&) = delete;
  ElementText& operator=(const ElementText&) = delete;

  const std::string& text() const;

  // `element` serialised so that it stands on its own: each namespace prefix it uses that it does
  // not declare itself gets a declaration from `context`, else the usual one of DIDL-Lite ("dc",
  // "upnp", "dlna", ...). Servers declare these once on the root, which the text leaves behind.
  static std::string serialize(xml::Element element, xml::Element context);

 private:
  // Made on first use: every item and resource carries one, and few are ever asked for.
  mutable std::once_flag once_;
  mutable std::unique_ptr<const std::string> text_;
  xml::Element element_;
  xml::Element context_;
};

// A resource's URL, kept as the server wrote it and parsed when first asked for: a browse page
// has thousands of resources whose URLs are never used. The reader admits only text that looks
// like an http or https URL with a host; the strict parse may still refuse it (a character
// outside the URI set, a malformed "%" escape or port), and then the URL is empty. Thread-safe:
// the first use may come from any thread.
class ResourceUrl {
 public:
  // `text` is a view into the document of the item that owns the resource.
  explicit ResourceUrl(std::string_view text) : text_(text) {}

  ResourceUrl(const ResourceUrl&) = delete;
  ResourceUrl& operator=(const ResourceUrl&) = delete;

  // The parsed URL; empty (no text at all) when the text is no URL.
  const foundation::Url& get() const;
  operator const foundation::Url&() const { return get(); }  // NOLINT: read like the Url it stands for
  const std::string& absoluteString() const { return get().absoluteString(); }
  bool isValid() const { return !get().absoluteString().empty(); }

  // The text as written (trimmed), unparsed.
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const foundation::Url> url_;
};

// One "res" element of a media-server item: one form (the file itself, or a copy the server
// converted) in which the server offers the media. Kept inside its item (see MediaResList) and
// pointing into the item's document; fixed at creation; read from any thread.
class MediaRes {
 public:
  // `element` is the res element, `item` its item; `url` and `duration` are views into their
  // document.
  MediaRes(std::string mimeType, std::string_view url, bool isConverted, std::optional<graphics::Size> resolution,
           std::optional<std::string_view> duration, xml::Element element, xml::Element item);

  MediaRes(const MediaRes&) = delete;
  MediaRes& operator=(const MediaRes&) = delete;

  const std::string mimeType;  // without codec parameters ("video/mp4")
  const ResourceUrl mediaUrl;
  const bool isConverted;                          // a copy the server converted (DLNA.ORG_CI=1)
  const std::optional<graphics::Size> resolution;  // pixels
  const std::optional<std::string_view> duration;  // as the server wrote it ("0:03:25.000")

  // The res element as XML text, for handing it to a renderer unchanged.
  const std::string& xml() const { return xml_.text(); }

 private:
  ElementText xml_;
};

// A resource of an item, valid while the item lives.
using MediaResPtr = const MediaRes*;

// The resources of one item, in document order, the first stored in the item itself: a browse
// page makes thousands of items, nearly all with one resource, and an allocation for each cost
// more than reading it. Entries are handed out as pointers (`resources[0]->mediaUrl`), valid
// while the list lives; it is filled while its item is read and not changed after that.
class MediaResList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MediaResPtr;
    using difference_type = std::ptrdiff_t;
    using pointer = const MediaResPtr*;
    using reference = MediaResPtr;

    Iterator() = default;
    MediaResPtr operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    friend class MediaResList;
    Iterator(const MediaResList* list, size_t index) : list_(list), index_(index) {}

    const MediaResList* list_ = nullptr;
    size_t index_ = 0;
  };

  MediaResList() = default;
  MediaResList(const MediaResList&) = delete;
  MediaResList& operator=(const MediaResList&) = delete;

  size_t size() const { return first_ ? more_.size() + 1 : 0; }
  bool empty() const { return !first_; }
  MediaResPtr operator[](size_t index) const { return index == 0 ? &*first_ : more_[index - 1].get(); }
  MediaResPtr front() const { return (*this)[0]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  template <typename... Args>
  void emplace_back(Args&&... args) {
    if (!first_) {
      first_.emplace(std::forward<Args>(args)...);
    } else {
      more_.push_back(std::make_unique<const MediaRes>(std::forward<Args>(args)...));
    }
  }

 private:
  std::optional<MediaRes> first_;  // containers have none
  std::vector<std::unique_ptr<const MediaRes>> more_;
};
