#include "platform/xml/Element.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>

namespace xml {

namespace {

std::string_view withoutPrefix(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Name comparisons work on pugixml's zero-terminated names directly: measuring each name first
// costs more than the comparison itself when walking large listings.
bool equals(const char* name, std::string_view expected) {
  for (char c : expected) {
    if (c == '\0' || *name != c) return false;
    ++name;
  }
  return *name == '\0';
}

const char* localPart(const char* name) {
  for (const char* p = name; *p; ++p) {
    if (*p == ':') return p + 1;
  }
  return name;
}

bool localNameEquals(const char* name, std::string_view expected) {
  return equals(localPart(name), expected);
}

// pugixml's handles are one pointer to the node, but making one from the pointer and testing it
// for null are calls into the library, several per node visited. Walking a large listing, those
// calls cost as much as the walk itself: handles and pointers are converted in place instead.
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*));
static_assert(sizeof(pugi::xml_attribute) == sizeof(pugi::xml_attribute_struct*));

pugi::xml_node handleOf(pugi::xml_node_struct* node) {
  return std::bit_cast<pugi::xml_node>(node);
}
pugi::xml_node_struct* rawOf(pugi::xml_node node) {
  return std::bit_cast<pugi::xml_node_struct*>(node);
}
pugi::xml_attribute_struct* rawOf(pugi::xml_attribute attribute) {
  return std::bit_cast<pugi::xml_attribute_struct*>(attribute);
}

pugi::xml_node_struct* nextElement(pugi::xml_node_struct* node) {
  while (node && handleOf(node).type() != pugi::node_element) node = rawOf(handleOf(node).next_sibling());
  return node;
}

bool isText(pugi::xml_node_type type) {
  return type == pugi::node_pcdata || type == pugi::node_cdata;
}

bool isText(pugi::xml_node node) {
  return isText(node.type());
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string_view Element::name() const {
  return node_ ? std::string_view(pugi::xml_node(node_).name()) : std::string_view();
}

std::string_view Element::localName() const {
  return withoutPrefix(name());
}

std::optional<std::string_view> Element::attribute(std::string_view name) const {
  for (auto a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    if (equals(a.name(), name)) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::optional<std::string_view> Element::attributeByLocalName(std::string_view localName) const {
  for (auto a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    if (localNameEquals(a.name(), localName)) return std::string_view(a.value());
  }
  return std::nullopt;
}

void Element::attributes(std::span<const std::string_view> names,
                         std::span<std::optional<std::string_view>> values) const {
  size_t open = std::min(names.size(), values.size());
  if (!node_) return;
  for (auto a = handleOf(node_).first_attribute(); rawOf(a) && open > 0; a = a.next_attribute()) {
    const char* name = a.name();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      if (!values[i] && equals(name, names[i])) {
        values[i] = std::string_view(a.value());
        --open;
        break;
      }
    }
  }
}

namespace {

// Where the local part of `name` stands in `names`, or -1.
int indexOfLocalName(const char* name, std::span<const std::string_view> names) {
  const char* local = localPart(name);
  const size_t length = std::char_traits<char>::length(local);
  for (size_t i = 0; i < names.size(); ++i) {
    // Compared in place: most candidates differ in length or first letter, and a library call
    // per candidate would cost more than the comparison.
    const std::string_view candidate = names[i];
    if (candidate.size() != length) continue;
    size_t at = 0;
    while (at < length && candidate[at] == local[at]) ++at;
    if (at == length) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int Element::localNameIndex(std::span<const std::string_view> names) const {
  if (!node_) return -1;
  return indexOfLocalName(handleOf(node_).name(), names);
}

void Element::visitChildren(std::span<const std::string_view> names, void* context,
                            void (*visit)(void*, Element, int)) const {
  if (!node_) return;
  for (pugi::xml_node child = handleOf(node_).first_child(); rawOf(child); child = child.next_sibling()) {
    // The name tells elements from text: a Document keeps no comments, processing instructions
    // or declarations (see its parse options), and text and CDATA nodes have no name. Asking for
    // the name once instead of the type and then the name saves a library call per child.
    const char* name = child.name();
    if (*name == '\0') continue;
    visit(context, Element(rawOf(child)), indexOfLocalName(name, names));
  }
}

ElementRange Element::children() const {
  if (!node_) return ElementRange(Element());
  return ElementRange(Element(nextElement(rawOf(handleOf(node_).first_child()))));
}

std::vector<Element> Element::childElements() const {
  std::vector<Element> elements;
  for (Element child : children()) elements.push_back(child);
  return elements;
}

Element Element::firstChild(std::string_view name) const {
  bool qualified = name.find(':') != std::string_view::npos;
  for (Element child : children()) {
    const char* childName = pugi::xml_node(child.node_).name();
    if (qualified ? equals(childName, name) : localNameEquals(childName, name)) return child;
  }
  return {};
}

std::string Element::text() const {
  pugi::xml_node self(node_);
  pugi::xml_node current = self.first_child();
  // The common leaf: one text node, copied once.
  if (current && isText(current) && !current.next_sibling()) return current.value();

  std::string out;
  while (current) {
    if (isText(current)) out += current.value();
    if (current.type() == pugi::node_element && current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (!current.next_sibling()) {
      current = current.parent();
      if (current == self) return out;
    }
    current = current.next_sibling();
  }
  return out;
}

std::optional<std::string_view> Element::leafText() const {
  if (!node_) return std::string_view();
  pugi::xml_node self = handleOf(node_);
  pugi::xml_node_struct* first = rawOf(self.first_child());
  if (!first) return std::string_view();
  if (first != rawOf(self.last_child())) return std::nullopt;
  // The only child: child_value gives its value when it is text, else nothing (an element, a
  // comment, an empty CDATA section), and then text() decides.
  const char* value = self.child_value();
  if (*value == '\0') return std::nullopt;
  return std::string_view(value);
}

std::string Element::outerXml() const {
  if (!node_) return {};
  StringWriter writer;
  pugi::xml_node(node_).print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.out);
}

AttributeRange Element::attributes() const {
  return AttributeRange(pugi::xml_node(node_).first_attribute().internal_object());
}

Attribute AttributeIterator::operator*() const {
  pugi::xml_attribute attribute(attribute_);
  return Attribute{attribute.name(), attribute.value()};
}

AttributeIterator& AttributeIterator::operator++() {
  attribute_ = pugi::xml_attribute(attribute_).next_attribute().internal_object();
  return *this;
}

ElementIterator& ElementIterator::operator++() {
  current_ = Element(nextElement(rawOf(handleOf(current_.node_).next_sibling())));
  return *this;
}

}  // namespace xml
