#pragma once

#include <cstddef>
#include <cstring>

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

// The parsed tree read in place, for Element's hot paths.
//
// pugixml's accessors are library calls, several per node visited, each testing its handle for
// null: walking a media server's page of thousands of entries through them cost as much again as
// parsing it. The tree's records are plain pointers, so the walk reads them directly instead:
// a node is eight pointer-sized fields (header, name, value, parent, first child, previous sibling,
// next sibling, first attribute), an attribute five (header, name, value, previous attribute, next
// attribute). Element.cpp stops the
// build on a pugixml version or configuration without that layout, and the xml tests compare every
// read with pugixml's own accessors.
//
// Names and values are zero-terminated; a text or CDATA node has no name. The documents that
// Element walks keep no comments, processing instructions or declarations (see Document's parse
// options), so a child with a name is an element and one without is text.
namespace xml::layout {

namespace detail {

// Each field copied out rather than read through a pointer of a type the library never made:
// the same single load, without breaking the aliasing rules.
template <typename T>
T field(const void* record, std::size_t slot) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + slot * sizeof(void*), sizeof(value));
  return value;
}

}  // namespace detail

// Field positions, in pointers from the start of the record.
inline constexpr std::size_t kNodeName = 1;
inline constexpr std::size_t kNodeValue = 2;
inline constexpr std::size_t kNodeFirstChild = 4;
inline constexpr std::size_t kNodeNextSibling = 6;
inline constexpr std::size_t kNodeFirstAttribute = 7;
inline constexpr std::size_t kAttributeName = 1;
inline constexpr std::size_t kAttributeValue = 2;
inline constexpr std::size_t kAttributeNext = 4;

using Node = pugi::xml_node_struct;
using AttributeRecord = pugi::xml_attribute_struct;

// Null for text.
inline const char* name(const Node* node) {
  return detail::field<const char*>(node, kNodeName);
}
// The text of a text node; null for an element.
inline const char* value(const Node* node) {
  return detail::field<const char*>(node, kNodeValue);
}
inline Node* firstChild(const Node* node) {
  return detail::field<Node*>(node, kNodeFirstChild);
}
inline Node* nextSibling(const Node* node) {
  return detail::field<Node*>(node, kNodeNextSibling);
}
inline AttributeRecord* firstAttribute(const Node* node) {
  return detail::field<AttributeRecord*>(node, kNodeFirstAttribute);
}
inline const char* name(const AttributeRecord* attribute) {
  return detail::field<const char*>(attribute, kAttributeName);
}
inline const char* value(const AttributeRecord* attribute) {
  return detail::field<const char*>(attribute, kAttributeValue);
}
inline AttributeRecord* next(const AttributeRecord* attribute) {
  return detail::field<AttributeRecord*>(attribute, kAttributeNext);
}

// The first element at or after `node` among its siblings; null when there is none.
inline Node* elementFrom(Node* node) {
  while (node && !name(node)) node = nextSibling(node);
  return node;
}

}  // namespace xml::layout
