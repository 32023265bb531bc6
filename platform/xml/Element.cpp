/*
 * Implements the Element lookups and the conversions to text and XML. Lookups and ranges read
 * pugixml's records in place through the layout functions, while text() and outerXml() wrap the
 * same node pointer in pugixml's own handle. The build checks below guard the assumptions behind
 * the direct reads.
 */
#include "platform/xml/Element.h"

#include <pugixml.hpp>

#include <cstdint>
#include <type_traits>

namespace xml {

// NodeLayout.h reads pugixml's records in place. Their layout has been the same from 1.10 to 1.15
// in the library's default configuration; the compact one and the wide-character one differ.
static_assert(PUGIXML_VERSION >= 1100 && PUGIXML_VERSION <= 1150,
              "check NodeLayout.h against this pugixml's xml_node_struct and xml_attribute_struct");
#if defined(PUGIXML_COMPACT) || defined(PUGIXML_WCHAR_MODE)
#error "NodeLayout.h reads the default layout of pugixml's tree: no compact nodes, char names"
#endif
static_assert(std::is_same_v<pugi::char_t, char>);
static_assert(sizeof(uintptr_t) == sizeof(void*));
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*));

namespace {

// Cuts at the first colon, as Element::localPart does: "a:b:c" gives "b:c", and a name without a
// colon is returned whole.
std::string_view withoutPrefix(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isText(pugi::xml_node_type type) {
  return type == pugi::node_pcdata || type == pugi::node_cdata;
}

bool isText(pugi::xml_node node) {
  return isText(node.type());
}

// Appends, because pugixml may deliver one element's output in several pieces.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string_view Element::localName() const {
  return withoutPrefix(name());
}

std::optional<std::string_view> Element::attributeByLocalName(std::string_view localName) const {
  if (!node_) return std::nullopt;
  // A declaration such as "xmlns:dc" also answers to "dc", and the first match in document order
  // wins.
  for (auto* a = layout::firstAttribute(node_); a; a = layout::next(a)) {
    if (Names::equals(localPart(layout::name(a)), localName)) return valueOf(a);
  }
  return std::nullopt;
}

ElementRange Element::children() const {
  if (!node_) return ElementRange(Element());
  return ElementRange(Element(layout::elementFrom(layout::firstChild(node_))));
}

std::vector<Element> Element::childElements() const {
  std::vector<Element> elements;
  for (Element child : children()) elements.push_back(child);
  return elements;
}

Element Element::firstChild(std::string_view name) const {
  // "title" finds both "title" and "dc:title", whereas "dc:title" finds only that exact spelling.
  bool qualified = name.find(':') != std::string_view::npos;
  for (Element child : children()) {
    const char* childName = layout::name(child.node_);
    if (qualified ? Names::equals(childName, name) : Names::equals(localPart(childName), name)) return child;
  }
  return {};
}

std::string Element::text() const {
  // A null handle has no first child, so it falls through to the empty result.
  pugi::xml_node self(node_);
  pugi::xml_node current = self.first_child();
  // The common leaf: one text node, copied once.
  if (current && isText(current) && !current.next_sibling()) return current.value();

  std::string out;
  // Walks depth first without recursion, so deep nesting uses no extra stack. For
  // <a>x<b>y</b>z</a> it takes x, goes down to y, climbs to b, moves on to z and returns "xyz".
  while (current) {
    if (isText(current)) out += current.value();
    if (current.type() == pugi::node_element && current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (!current.next_sibling()) {
      current = current.parent();
      // Stops on reaching the starting element, before its own siblings are looked at, so text
      // that follows the element is left out.
      if (current == self) return out;
    }
    current = current.next_sibling();
  }
  return out;
}

std::string Element::outerXml() const {
  if (!node_) return {};
  StringWriter writer;
  pugi::xml_node(node_).print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  // Moved explicitly, since a member of a local object would otherwise be copied on return.
  return std::move(writer.out);
}

AttributeRange Element::attributes() const {
  return AttributeRange(node_ ? layout::firstAttribute(node_) : nullptr);
}

}  // namespace xml
