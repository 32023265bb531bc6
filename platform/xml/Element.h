#pragma once

#include "platform/xml/NodeLayout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

class ElementRange;
class AttributeRange;

// A small table of names to look elements' local names or attributes' names up in, made once
// (usually constexpr, beside the reader that uses it): readers of large listings look every child
// and attribute up, and a name is then compared only with the entries that begin with its letter.
// Holds up to 16 names; `names` must outlive the table.
class Names {
 public:
  static constexpr size_t kMaxNames = 16;

  constexpr Names(std::span<const std::string_view> names) : names_(names) {  // NOLINT: a table is its names
    if (names.size() > kMaxNames) throw std::length_error("xml::Names holds at most 16 names");
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty()) byFirstLetter_[static_cast<unsigned char>(names[i].front())] |= uint16_t(1u << i);
    }
  }
  template <size_t N>
  constexpr Names(const std::array<std::string_view, N>& names)  // NOLINT: as above
      : Names(std::span<const std::string_view>(names)) {}

  size_t size() const { return names_.size(); }

  // Where the zero-terminated `name` stands in the table, or -1.
  int indexOf(const char* name) const {
    for (unsigned candidates = byFirstLetter_[static_cast<unsigned char>(*name)]; candidates != 0;
         candidates &= candidates - 1) {
      const int i = std::countr_zero(candidates);
      if (equals(name, names_[i])) return i;
    }
    return -1;
  }

  // Whether the zero-terminated `name` is `expected`. Compared on the tree's names directly:
  // measuring each name first costs more than the comparison itself when walking large listings.
  static bool equals(const char* name, std::string_view expected) {
    for (char c : expected) {
      if (c == '\0' || *name != c) return false;
      ++name;
    }
    return *name == '\0';
  }

 private:
  std::span<const std::string_view> names_;
  std::array<uint16_t, 256> byFirstLetter_{};  // bit i: names_[i] begins with the letter
};

// One attribute: its qualified name and value, as views into the document.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// A light handle to one element of a `Document`; copy it freely. It stays valid while its
// document lives (moving the document keeps it valid). A default-constructed handle is null: it
// tests false, and every getter on it gives an empty or absent result, so lookups can be chained
// (`root.firstChild("device").firstChild("friendlyName").text()`).
//
// Thread contract: the tree is never modified after parsing, so handles into one document may be
// read from several threads at once.
class Element {
 public:
  Element() = default;

  explicit operator bool() const { return node_ != nullptr; }

  // The qualified name as written ("dc:title") and the name without its namespace prefix ("title").
  // Both point into the document.
  std::string_view name() const { return node_ ? std::string_view(layout::name(node_)) : std::string_view(); }
  std::string_view localName() const;

  // The value of the attribute with this exact (qualified) name; absent when there is none.
  std::optional<std::string_view> attribute(std::string_view name) const {
    if (!node_) return std::nullopt;
    for (auto* a = layout::firstAttribute(node_); a; a = layout::next(a)) {
      if (Names::equals(layout::name(a), name)) return valueOf(a);
    }
    return std::nullopt;
  }
  // The value of the first attribute whose name without prefix is `localName` ("dlna:profileID"
  // and "profileID" both answer "profileID"). Namespace declarations are ordinary attributes.
  std::optional<std::string_view> attributeByLocalName(std::string_view localName) const;

  // Every attribute in document order, in one pass (cheaper than several lookups by name).
  AttributeRange attributes() const;
  // For each of `names` (exact qualified names), the value of the first attribute so named, found
  // in one pass without measuring the attributes' names; `values` is as long as `names`, and a
  // name without attribute leaves its value absent.
  void attributes(const Names& names, std::span<std::optional<std::string_view>> values) const {
    if (!node_) return;
    size_t open = std::min(names.size(), values.size());
    for (auto* a = layout::firstAttribute(node_); a && open > 0; a = layout::next(a)) {
      const int i = names.indexOf(layout::name(a));
      if (i >= 0 && static_cast<size_t>(i) < values.size() && !values[i]) {
        values[i] = valueOf(a);
        --open;
      }
    }
  }

  // Where this element's local name stands in `names` (prefix ignored, as `firstChild`), or -1
  // when it is none of them. The name is compared in place rather than measured: readers of
  // large listings dispatch every child on it.
  int localNameIndex(const Names& names) const { return node_ ? names.indexOf(localPart(layout::name(node_))) : -1; }

  // Calls `visit(child, index)` for each child element in document order, `index` being where
  // its local name stands in `names` (as `localNameIndex`). Each child's name is read once, for
  // both: readers of large listings dispatch every child on it. `visit` runs on the calling
  // thread before this returns.
  template <typename Visit>
  void forEachChild(const Names& names, Visit&& visit) const {
    if (!node_) return;
    for (auto* child = layout::firstChild(node_); child; child = layout::nextSibling(child)) {
      const char* childName = layout::name(child);
      if (!childName) continue;  // text
      visit(Element(child), names.indexOf(localPart(childName)));
    }
  }

  // The child elements (text, comments and processing instructions are skipped), in document
  // order. The range walks the tree in place and allocates nothing.
  ElementRange children() const;
  std::vector<Element> childElements() const;

  // The first child element whose local name is `name`, whatever its prefix; when `name` itself
  // has a prefix ("dc:title"), the qualified names are compared instead. Null when there is none.
  Element firstChild(std::string_view name) const;

  // The text of the element and all its descendants concatenated in document order, like a DOM
  // node's textContent (character references decoded, CDATA included, comments left out).
  // Whitespace-only text between child elements is layout and is not kept; a leaf element's
  // whitespace-only text is.
  std::string text() const;

  // The same text as a view into the document when the element holds at most one text node and
  // nothing else (the common leaf: "<dc:title>Song</dc:title>"); absent otherwise, when `text()`
  // must concatenate. Reading large listings through it copies nothing.
  std::optional<std::string_view> leafText() const {
    if (!node_) return std::string_view();
    auto* only = layout::firstChild(node_);
    if (!only) return std::string_view();
    if (layout::nextSibling(only) || layout::name(only)) return std::nullopt;  // more nodes, or an element
    const char* value = layout::value(only);
    // An empty CDATA section is left to text().
    if (!value || *value == '\0') return std::nullopt;
    return std::string_view(value);
  }

  // The element serialised with its attributes and descendants, without indentation. Namespace
  // prefixes declared on an ancestor are not repeated on it.
  std::string outerXml() const;

  friend bool operator==(Element a, Element b) { return a.node_ == b.node_; }

 private:
  friend class Document;
  friend class ElementIterator;
  friend class AttributeIterator;
  friend class AttributeRange;

  explicit Element(pugi::xml_node_struct* node) : node_(node) {}

  // The part of a zero-terminated name after its prefix ("title" of "dc:title"; "b:c" of "a:b:c").
  static const char* localPart(const char* name) {
    for (const char* p = name; *p; ++p) {
      if (*p == ':') return p + 1;
    }
    return name;
  }

  static std::string_view valueOf(const pugi::xml_attribute_struct* attribute) {
    const char* value = layout::value(attribute);
    return value ? std::string_view(value) : std::string_view();
  }

  pugi::xml_node_struct* node_ = nullptr;
};

// Forward iterator over the child elements of one element.
class ElementIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Element;
  using difference_type = std::ptrdiff_t;
  using pointer = const Element*;
  using reference = Element;

  ElementIterator() = default;

  Element operator*() const { return current_; }
  const Element* operator->() const { return &current_; }
  ElementIterator& operator++() {
    current_ = Element(layout::elementFrom(layout::nextSibling(current_.node_)));
    return *this;
  }
  ElementIterator operator++(int) {
    ElementIterator before = *this;
    ++*this;
    return before;
  }

  friend bool operator==(const ElementIterator&, const ElementIterator&) = default;

 private:
  friend class ElementRange;

  explicit ElementIterator(Element first) : current_(first) {}

  Element current_;
};

class ElementRange {
 public:
  ElementIterator begin() const { return ElementIterator(first_); }
  ElementIterator end() const { return {}; }
  bool empty() const { return !first_; }

 private:
  friend class Element;

  explicit ElementRange(Element first) : first_(first) {}

  Element first_;
};

// Forward iterator over the attributes of one element.
class AttributeIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Attribute;
  using difference_type = std::ptrdiff_t;
  using pointer = const Attribute*;
  using reference = Attribute;

  AttributeIterator() = default;

  Attribute operator*() const { return Attribute{layout::name(attribute_), Element::valueOf(attribute_)}; }
  AttributeIterator& operator++() {
    attribute_ = layout::next(attribute_);
    return *this;
  }
  AttributeIterator operator++(int) {
    AttributeIterator before = *this;
    ++*this;
    return before;
  }

  friend bool operator==(const AttributeIterator&, const AttributeIterator&) = default;

 private:
  friend class AttributeRange;

  explicit AttributeIterator(pugi::xml_attribute_struct* attribute) : attribute_(attribute) {}

  pugi::xml_attribute_struct* attribute_ = nullptr;
};

class AttributeRange {
 public:
  AttributeIterator begin() const { return AttributeIterator(first_); }
  AttributeIterator end() const { return {}; }

 private:
  friend class Element;

  explicit AttributeRange(pugi::xml_attribute_struct* first) : first_(first) {}

  pugi::xml_attribute_struct* first_ = nullptr;
};

}  // namespace xml
