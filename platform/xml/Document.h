#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/xml/Element.h"

namespace xml {

// A parsed XML document: owns the tree that its `Element` handles point into. Movable (handles
// stay valid across a move), not copyable.
//
// Parsing is safe against hostile peers: a DOCTYPE (internal subset included) is read past and
// ignored, no DTD is processed, nothing external is ever fetched, and only the five predefined
// entities and numeric character references are decoded; any other entity reference stays in
// the text literally as "&name;". Entity-expansion bombs therefore cost no more than their size.
// The encoding is taken from the byte-order mark or the XML declaration (UTF-8 by default).
//
// Parse from any thread; a document is not modified afterwards and may be read concurrently.
class Document {
 public:
  // The document, or absent when the input is not well-formed XML with a root element (empty,
  // truncated, not XML at all).
  static std::optional<Document> parse(std::string_view text);
  static std::optional<Document> parse(std::span<const uint8_t> bytes);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document element; null only for a moved-from document.
  Element root() const;

 private:
  struct Impl;

  explicit Document(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace xml
