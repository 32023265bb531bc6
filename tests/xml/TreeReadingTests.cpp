// Element reads pugixml's tree in place rather than through the library's accessors. These tests
// parse the same texts with pugixml alone and compare, element by element, everything Element
// reads that way with what pugixml's own accessors give.
#include "platform/xml/Document.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using xml::Document;
using xml::Element;

// What Document parses with.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

std::string_view localPart(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::vector<pugi::xml_node> elementChildren(pugi::xml_node node) {
  std::vector<pugi::xml_node> children;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) children.push_back(child);
  }
  return children;
}

// The view that leafText gives, from pugixml's accessors: the only child's text when the element
// has exactly one child and it is non-empty text; empty without children.
std::optional<std::string_view> expectedLeaf(pugi::xml_node node) {
  pugi::xml_node first = node.first_child();
  if (!first) return std::string_view();
  if (first.next_sibling()) return std::nullopt;
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
  if (*first.value() == '\0') return std::nullopt;
  return std::string_view(first.value());
}

// Names the tables look up: the local names of the DIDL fields, one that no element has, and
// the qualified names of attributes with a prefix.
constexpr std::array<std::string_view, 6> kChildNames{"res", "title", "class", "albumArtURI", "date", "nowhere"};

void compare(Element element, pugi::xml_node node, const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(element);
  EXPECT_EQ(element.name(), node.name());
  EXPECT_EQ(element.localName(), localPart(node.name()));
  EXPECT_EQ(element.leafText(), expectedLeaf(node));

  // Attributes: in order, each found by its name and by its local name.
  std::vector<std::pair<std::string, std::string>> expectedAttributes, attributes;
  for (pugi::xml_attribute a : node.attributes()) expectedAttributes.emplace_back(a.name(), a.value());
  for (xml::Attribute a : element.attributes()) attributes.emplace_back(a.name, a.value);
  EXPECT_EQ(attributes, expectedAttributes);
  std::vector<std::string_view> names;
  for (pugi::xml_attribute a : node.attributes()) {
    names.push_back(a.name());
    EXPECT_EQ(element.attribute(a.name()), node.attribute(a.name()).value()) << a.name();
    auto byLocal = std::find_if(node.attributes().begin(), node.attributes().end(),
                                [&](pugi::xml_attribute b) { return localPart(b.name()) == localPart(a.name()); });
    EXPECT_EQ(element.attributeByLocalName(localPart(a.name())), byLocal->value()) << a.name();
  }
  names.push_back("absent");
  std::vector<std::optional<std::string_view>> values(names.size());
  element.attributes(xml::Names(names), values);
  for (size_t i = 0; i < names.size(); ++i) {
    pugi::xml_attribute a = node.attribute(std::string(names[i]).c_str());
    EXPECT_EQ(values[i], a ? std::optional<std::string_view>(a.value()) : std::nullopt) << names[i];
  }

  // Children: the same elements through every way of walking them.
  const auto expectedChildren = elementChildren(node);
  const auto children = element.childElements();
  ASSERT_EQ(children.size(), expectedChildren.size());
  std::vector<std::pair<std::string, int>> visited, expectedVisits;
  element.forEachChild(kChildNames, [&](Element child, int index) { visited.emplace_back(child.name(), index); });
  for (pugi::xml_node child : expectedChildren) {
    auto at = std::find(kChildNames.begin(), kChildNames.end(), localPart(child.name()));
    expectedVisits.emplace_back(child.name(),
                                at == kChildNames.end() ? -1 : static_cast<int>(at - kChildNames.begin()));
  }
  EXPECT_EQ(visited, expectedVisits);
  // firstChild: by qualified name, and by local name whatever the prefix.
  for (size_t i = 0; i < expectedChildren.size(); ++i) {
    const std::string_view qualified = expectedChildren[i].name(), local = localPart(qualified);
    size_t firstQualified = 0, firstLocal = 0;
    while (std::string_view(expectedChildren[firstQualified].name()) != qualified) ++firstQualified;
    while (localPart(expectedChildren[firstLocal].name()) != local) ++firstLocal;
    if (qualified != local) {
      EXPECT_EQ(element.firstChild(qualified), children[firstQualified]) << qualified;
    }
    EXPECT_EQ(element.firstChild(local), children[firstLocal]) << local;
  }
  for (size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i].localNameIndex(kChildNames), expectedVisits[i].second);
    compare(children[i], expectedChildren[i], path + "/" + expectedChildren[i].name() + "[" + std::to_string(i) + "]");
  }
}

TEST(XmlTreeReading, EveryReadAgreesWithPugixmlsAccessors) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  const Case cases[] = {
      {"browse page",
       R"(<?xml version="1.0"?><DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
       R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" )"
       R"(xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">)"
       R"(<item id="64$0" parentID="64" restricted="1"><dc:title>Track &amp; &#x263A;</dc:title>)"
       R"(<upnp:class>object.item.audioItem.musicTrack</upnp:class><upnp:artist></upnp:artist>)"
       R"(<upnp:albumArtURI dlna:profileID="JPEG_TN">http://h/a.jpg</upnp:albumArtURI>)"
       R"(<res duration="0:03:31" protocolInfo="http-get:*:audio/mpeg:DLNA.ORG_PN=MP3" size="">http://h/1.mp3</res>)"
       R"(<res protocolInfo='http-get:*:image/jpeg:*' resolution="160x160"/></item>)"
       R"(<container id="64$1" childCount="2"><dc:title><![CDATA[<Folder>]]></dc:title></container></DIDL-Lite>)"},
      {"layout and comments",
       "<a x='1'>\n  <!-- note -->\n  <b y=\"2\" z=\"\">text</b>\n  <c/>\n  <d>  </d>\n  <?pi data?>\n</a>"},
      {"mixed content", "<a>lead<b>one</b>mid<![CDATA[raw]]><c><d>deep</d>tail</c>end</a>"},
      {"attributes normalised", "<a v=\"tab\there&#10;line\" w='&lt;&amp;&gt;' p:q=\"x\" xmlns:p=\"u\"/>"},
      {"repeated names", "<a><r n='1'/><r n='2'>t</r><p:r n='3'/><r>t1<e/>t2</r></a>"},
      {"deep", "<a><b><c><d><e><f>leaf</f></e></d></c></b></a>"},
      {"text only", "<a>only</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = Document::parse(c.text);
    ASSERT_TRUE(document);
    pugi::xml_document reference;
    ASSERT_TRUE(reference.load_buffer(c.text.data(), c.text.size(), kParseOptions, pugi::encoding_auto));
    compare(document->root(), reference.document_element(), reference.document_element().name());
  }
}

TEST(XmlTreeReading, NameTablesMatchWholeNamesOnly) {
  // Names that share first letters, one that begins another, and an empty entry that nothing
  // matches.
  static constexpr std::array<std::string_view, 6> kList{"album", "albumArtURI", "artist", "", "a", "date"};
  constexpr xml::Names kNames(kList);
  struct Case {
    const char* name;
    int index;
  };
  const Case cases[] = {
      {"album", 0},   {"albumArtURI", 1},   {"artist", 2}, {"a", 4},  {"date", 5}, {"", -1},        {"alb", -1},
      {"albums", -1}, {"albumArtURIs", -1}, {"Album", -1}, {"b", -1}, {"dat", -1}, {"artists", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kNames.indexOf(c.name), c.index);
  }

  // Prefixes are left out for children, not for attributes, which are matched by qualified name.
  auto document =
      Document::parse(R"(<a xmlns:u="u" album="1" u:artist="2" date="3" u:date="4"><u:album/><albumArtURI/></a>)");
  ASSERT_TRUE(document);
  std::vector<int> children;
  document->root().forEachChild(kNames, [&](Element, int index) { children.push_back(index); });
  EXPECT_EQ(children, (std::vector<int>{0, 1}));
  std::array<std::optional<std::string_view>, kList.size()> values;
  document->root().attributes(kNames, values);
  EXPECT_EQ(values, (std::array<std::optional<std::string_view>, kList.size()>{"1", std::nullopt, std::nullopt,
                                                                               std::nullopt, std::nullopt, "3"}));

  constexpr std::array<std::string_view, 17> kTooMany{};
  EXPECT_THROW(xml::Names{kTooMany}, std::length_error);
}

}  // namespace
