#include "platform/xml/Document.h"

#include <pugixml.hpp>

namespace xml {

namespace {

// pugixml's defaults minus nothing that matters for safety: parse_doctype is off, so a DOCTYPE is
// skipped rather than kept, and pugixml has no DTD processing or custom-entity expansion at all.
// A leaf's whitespace-only text is kept ("<dc:title> </dc:title>"); indentation between elements
// is dropped, which keeps large pretty-printed listings small.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

}  // namespace

struct Document::Impl {
  pugi::xml_document document;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::optional<Document> Document::parse(std::string_view text) {
  return parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<Document> Document::parse(std::span<const uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  pugi::xml_parse_result result =
      impl->document.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
  if (!result || !impl->document.document_element()) return std::nullopt;
  return Document(std::move(impl));
}

Element Document::root() const {
  if (!impl_) return {};
  return Element(impl_->document.document_element().internal_object());
}

}  // namespace xml
