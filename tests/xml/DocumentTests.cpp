/*
 * Pins down how XML text becomes a Document and what its Element handles report. Most tests parse
 * a short literal, take the root and compare names, attributes, children or text with expected
 * values, often through a table of cases. Elements are light handles into the document's tree, so
 * the Document has to stay alive while they are used. A default-made Element stands for "not
 * found" and answers queries with empty results, which lets lookups be chained without a check at
 * each step.
 */
#include "platform/xml/Document.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using xml::Document;
using xml::Element;

Document parseOrFail(std::string_view text) {
  auto document = Document::parse(text);
  if (!document) ADD_FAILURE() << "did not parse: " << text;
  return document ? std::move(*document) : *Document::parse("<empty/>");
}

// Names are copied into strings, so the result can be compared after the elements are gone.
std::vector<std::string> localNames(const std::vector<Element>& elements) {
  std::vector<std::string> names;
  for (Element e : elements) names.emplace_back(e.localName());
  return names;
}

// A device description in the shape peers send: default namespace, a prefixed extension,
// indentation, a comment between elements.
constexpr std::string_view kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:dlna="urn:schemas-dlna-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <!-- vendor comment -->
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>Living Room &amp; Kitchen</friendlyName>
    <dlna:X_DLNADOC xmlns:dlna="urn:schemas-dlna-org:device-1-0">DMR-1.50</dlna:X_DLNADOC>
    <serviceList>
      <service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType></service>
      <service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType></service>
    </serviceList>
  </device>
</root>)";

// The pieces join into one text with no whitespace between elements, unlike the description above,
// so element order and serialised output are easy to compare.
constexpr std::string_view kDidl =
    R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" )"
    R"(xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">)"
    R"(<item id="64$1" parentID="64" restricted="1">)"
    R"(<dc:title>Beach "Day" 2</dc:title><upnp:class>object.item.videoItem</upnp:class>)"
    R"(<res protocolInfo="http-get:*:video/mp4:*" dlna:profileID="AVC_MP4" size="1024">)"
    R"(http://127.0.0.1:8200/MediaItems/1.mp4</res></item>)"
    R"(<container id="64$2" parentID="64" childCount="3"><dc:title>Trips</dc:title></container>)"
    R"(</DIDL-Lite>)";

TEST(XmlDocument, NamespacedDescriptionReadsByLocalAndQualifiedNames) {
  Document document = parseOrFail(kDescription);
  Element root = document.root();
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(localNames(root.childElements()), (std::vector<std::string>{"specVersion", "device"}));

  // A name without a prefix is compared with the local part, so X_DLNADOC below finds
  // dlna:X_DLNADOC. A name with a prefix has to match in full, so other:X_DLNADOC finds nothing.
  Element device = root.firstChild("device");
  ASSERT_TRUE(device);
  EXPECT_EQ(device.firstChild("friendlyName").text(), "Living Room & Kitchen");

  Element dlnaDoc = device.firstChild("X_DLNADOC");
  EXPECT_EQ(dlnaDoc.name(), "dlna:X_DLNADOC");
  EXPECT_EQ(dlnaDoc.localName(), "X_DLNADOC");
  // Equality of elements means the same node in the tree, so both lookups must end at one place.
  EXPECT_EQ(device.firstChild("dlna:X_DLNADOC"), dlnaDoc);
  EXPECT_FALSE(device.firstChild("other:X_DLNADOC"));
  EXPECT_FALSE(device.firstChild("missing"));

  std::vector<std::string> serviceTypes;
  for (Element service : device.firstChild("serviceList").children()) {
    serviceTypes.push_back(service.firstChild("serviceType").text());
  }
  EXPECT_EQ(serviceTypes, (std::vector<std::string>{"urn:schemas-upnp-org:service:AVTransport:1",
                                                    "urn:schemas-upnp-org:service:RenderingControl:1"}));
}

// The input mixes text, a comment, a processing instruction and CDATA around b and c; only those
// two may be counted by either way of walking.
TEST(XmlDocument, ChildrenSkipTextCommentsAndInstructions) {
  Document document = parseOrFail("<a>lead<!--c--><b/>mid<?pi x?><![CDATA[cd]]><c/>tail</a>");
  Element root = document.root();
  EXPECT_EQ(localNames(root.childElements()), (std::vector<std::string>{"b", "c"}));

  int count = 0;
  // Each pass calls children() again for its end, so iterators taken from separate ranges over one
  // element have to compare equal.
  for (auto it = root.children().begin(); it != root.children().end(); ++it) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(root.firstChild("b").children().empty());
  // The temporary Document lives until the end of the full expression, long enough for the chained
  // calls.
  EXPECT_TRUE(parseOrFail("<a>only text</a>").root().childElements().empty());
}

TEST(XmlDocument, TextConcatenatesDescendantsInDocumentOrder) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string text;
  };
  // In the nested case, text is gathered depth first: 1, then 2, 3 and 4 from inside b, then 5,
  // nothing from the empty d, and 6. Whitespace is dropped between elements but kept when it is
  // the sole content, so the indented case gives "tu" and the single blank survives.
  const Case cases[] = {
      {"leaf", "<a>plain</a>", "plain"},
      {"empty", "<a/>", ""},
      {"only element children", "<a><b/><c></c></a>", ""},
      {"nested", "<a>1<b>2<c>3</c>4</b>5<d/>6</a>", "123456"},
      {"references decoded", "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;</a>", "<>&\"'AB"},
      {"cdata kept, comment dropped", "<a>x<![CDATA[<y>]]><!--z-->w</a>", "x<y>w"},
      {"indentation between elements dropped", "<a>\n  <b>t</b>\n  <c>u</c>\n</a>", "tu"},
      {"whitespace of a leaf kept", "<a> </a>", " "},
      {"escaped markup stays text", "<a>&lt;DIDL-Lite&gt;&lt;/DIDL-Lite&gt;</a>", "<DIDL-Lite></DIDL-Lite>"},
      {"utf-8", "<a>caf\xC3\xA9 <b>\xE2\x82\xAC</b></a>", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = parseOrFail(c.input);
    EXPECT_EQ(document.root().text(), c.text);
  }
}

// leafText can point straight into the tree when an element holds one run of text. Where several
// pieces would need joining, it gives nullopt and the caller has to use text(), which builds a
// string.
TEST(XmlDocument, LeafTextIsAViewOnlyWhereNothingMustBeJoined) {
  struct Case {
    const char* name;
    std::string_view input;
    std::optional<std::string_view> leaf;  // absent: callers take text()
  };
  // An absent view does not mean absent text: empty CDATA gives nullopt although its text is
  // empty, while an element without children gives a present, empty view.
  const Case cases[] = {
      {"leaf", "<a>plain</a>", "plain"},
      {"empty", "<a/>", ""},
      {"references decoded in place", "<a>&lt;b&gt; &amp; &#x263A;</a>", "<b> & \xE2\x98\xBA"},
      {"whitespace of a leaf", "<a> </a>", " "},
      {"cdata alone", "<a><![CDATA[<x> & y]]></a>", "<x> & y"},
      {"empty cdata", "<a><![CDATA[]]></a>", std::nullopt},
      {"element child", "<a><b>t</b></a>", std::nullopt},
      {"comment alone", "<a><!--c--></a>", ""},  // comments are not kept
      {"text and element", "<a>x<b/></a>", std::nullopt},
      {"text and cdata", "<a>x<![CDATA[y]]></a>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = parseOrFail(c.input);
    auto leaf = document.root().leafText();
    EXPECT_EQ(leaf, c.leaf);
    // Whenever a view is given, it must agree with the slower text(), so callers can use either.
    if (leaf) {
      EXPECT_EQ(*leaf, document.root().text());
    }
  }
  // A null element counts as an empty leaf: the result is a present, empty view and not nullopt.
  EXPECT_EQ(Element().leafText(), std::string_view());
}

TEST(XmlDocument, NamesAndAttributesAreMatchedAgainstTablesInOnePass) {
  constexpr std::array<std::string_view, 4> kNames{"res", "title", "class", "albumArtURI"};
  struct NameCase {
    std::string_view element;
    int index;
  };
  // The prefix ends at the first colon: dc:title is looked up as title and gives 1, while a:b:res
  // is looked up as b:res and gives -1. Longer and shorter names such as titles and titl must not
  // match either.
  const NameCase nameCases[] = {
      {"<res/>", 0},      {"<dc:title/>", 1},    {"<upnp:class/>", 2}, {"<upnp:albumArtURI/>", 3}, {"<titles/>", -1},
      {"<dc:titl/>", -1}, {"<upnp:res.x/>", -1}, {"<a:b:res/>", -1},   {"<resource/>", -1},
  };
  for (const NameCase& c : nameCases) {
    SCOPED_TRACE(std::string(c.element));
    Document document = parseOrFail(c.element);
    EXPECT_EQ(document.root().localNameIndex(kNames), c.index);
  }
  EXPECT_EQ(Element().localNameIndex(kNames), -1);

  // The table order differs from the attribute order in the document, and the near misses
  // durations and profileID are present, so results have to be placed by exact qualified name.
  constexpr std::array<std::string_view, 4> kAttributes{"protocolInfo", "duration", "dlna:profileID", "missing"};
  Document document =
      parseOrFail(R"(<res size="1" duration="0:00:01" dlna:profileID="AVC" protocolInfo="http-get:*:video/mp4:*" )"
                  R"(profileID="unprefixed" durations="no" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/"/>)");
  // Slot i answers name i of the table, so both arrays need the same length; a name that is not
  // found leaves nullopt in its slot.
  std::array<std::optional<std::string_view>, kAttributes.size()> values;
  document.root().attributes(kAttributes, values);
  EXPECT_EQ(values[0], "http-get:*:video/mp4:*");
  EXPECT_EQ(values[1], "0:00:01");
  EXPECT_EQ(values[2], "AVC");
  EXPECT_EQ(values[3], std::nullopt);
  std::array<std::optional<std::string_view>, kAttributes.size()> none;
  Element().attributes(kAttributes, none);
  EXPECT_EQ(none, (std::array<std::optional<std::string_view>, kAttributes.size()>{}));
}

TEST(XmlDocument, ForEachChildVisitsElementsOnlyWithTheirNameIndex) {
  constexpr std::array<std::string_view, 3> kNames{"res", "title", "class"};
  // Mixed content, CDATA and comments between the children must not be visited; a prefix is
  // ignored, and a name outside the table still is visited, with -1.
  Document document = parseOrFail(
      "<item xmlns:dc=\"d\" xmlns:upnp=\"u\">lead<dc:title>A</dc:title><!-- note --><![CDATA[raw]]>"
      "<upnp:creator>B</upnp:creator>middle<res>C</res><upnp:class>D</upnp:class><res/>tail</item>");
  std::vector<std::pair<std::string, int>> visited;
  // Names are copied inside the callback as name() still carries the prefix, while the index comes
  // from the local name: dc:title is reported with 1, the place of title.
  document.root().forEachChild(
      kNames, [&](Element child, int index) { visited.emplace_back(std::string(child.name()), index); });
  // Both res elements appear with 0, in document order; a repeated name is not merged or skipped.
  const std::vector<std::pair<std::string, int>> expected{
      {"dc:title", 1}, {"upnp:creator", -1}, {"res", 0}, {"upnp:class", 2}, {"res", 0}};
  EXPECT_EQ(visited, expected);

  bool called = false;
  // Neither a null element nor one holding just text may call the visitor, so a single flag serves
  // both.
  Element().forEachChild(kNames, [&](Element, int) { called = true; });
  parseOrFail("<empty>only text</empty>").root().forEachChild(kNames, [&](Element, int) { called = true; });
  EXPECT_FALSE(called);
}

// attribute() wants the qualified name as written, so profileID alone misses dlna:profileID.
// attributeByLocalName() ignores the prefix and finds it, and also finds size, which has none.
TEST(XmlDocument, AttributesByQualifiedAndLocalName) {
  Document document = parseOrFail(kDidl);
  Element item = document.root().firstChild("item");
  Element res = item.firstChild("res");
  ASSERT_TRUE(res);

  EXPECT_EQ(item.attribute("id"), "64$1");
  EXPECT_EQ(res.attribute("protocolInfo"), "http-get:*:video/mp4:*");
  EXPECT_EQ(res.attribute("dlna:profileID"), "AVC_MP4");
  EXPECT_EQ(res.attribute("profileID"), std::nullopt);
  EXPECT_EQ(res.attributeByLocalName("profileID"), "AVC_MP4");
  EXPECT_EQ(res.attributeByLocalName("size"), "1024");
  EXPECT_EQ(res.attributeByLocalName("duration"), std::nullopt);
  EXPECT_EQ(item.attribute("missing"), std::nullopt);

  Document small = parseOrFail(R"(<a x="" y='&lt;&amp;'/>)");
  Element empty = small.root();
  // An empty value is present and differs from a missing attribute, which gives nullopt.
  EXPECT_EQ(empty.attribute("x"), "");
  EXPECT_EQ(empty.attribute("y"), "<&");
}

TEST(XmlDocument, DidlChildrenAndTexts) {
  Document document = parseOrFail(kDidl);
  Element root = document.root();
  EXPECT_EQ(root.localName(), "DIDL-Lite");
  auto entries = root.childElements();
  // Fatal on a mismatch, because entries[0] and entries[1] are read below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].firstChild("title").text(), "Beach \"Day\" 2");
  EXPECT_EQ(entries[0].firstChild("class").text(), "object.item.videoItem");
  EXPECT_EQ(entries[0].firstChild("res").text(), "http://127.0.0.1:8200/MediaItems/1.mp4");
  EXPECT_EQ(entries[1].name(), "container");
  EXPECT_EQ(entries[1].attribute("childCount"), "3");
}

// Only the element itself is written out: the dlna prefix stays in the attribute name, but its
// xmlns declaration, made on the DIDL-Lite root, is not copied into the fragment.
TEST(XmlDocument, OuterXmlSerialisesTheElementAndReparses) {
  Document document = parseOrFail(kDidl);
  Element res = document.root().firstChild("item").firstChild("res");
  EXPECT_EQ(res.outerXml(), R"(<res protocolInfo="http-get:*:video/mp4:*" dlna:profileID="AVC_MP4" size="1024">)"
                            R"(http://127.0.0.1:8200/MediaItems/1.mp4</res>)");

  // Values are decoded while parsing, so the writer has to escape them again: a bare < or & would
  // make the output malformed. The empty c keeps its short form.
  Document escaped = parseOrFail(R"(<a t="&quot;q&quot; &amp;"><b>1 &lt; 2</b><c/></a>)");
  std::string outer = escaped.root().outerXml();
  EXPECT_EQ(outer, R"(<a t="&quot;q&quot; &amp;"><b>1 &lt; 2</b><c/></a>)");
  // Parsing the output once more shows that the escapes were added once and not doubled.
  Document again = parseOrFail(outer);
  EXPECT_EQ(again.root().attribute("t"), "\"q\" &");
  EXPECT_EQ(again.root().text(), "1 < 2");
}

// Input cut short or without a root element gives no document at all, not a partial tree, so a
// parsed Document can be relied on to have a root.
TEST(XmlDocument, MalformedInputIsAbsent) {
  struct Case {
    const char* name;
    std::string_view input;
  };
  const Case cases[] = {
      {"empty", ""},
      {"whitespace", "  \n"},
      {"not xml", "HTTP/1.1 500 Internal Server Error"},
      {"json", R"({"root": 1})"},
      {"declaration only", R"(<?xml version="1.0"?>)"},
      {"comment only", "<!-- nothing -->"},
      {"truncated in a tag", "<root><device><friendlyName>TV</friendly"},
      {"truncated after a tag", "<root><device>"},
      {"mismatched end", "<a><b></a></b>"},
      {"bad attribute", "<a x=1/>"},
      {"unterminated attribute", R"(<a x="1/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Document::parse(c.input).has_value());
  }
}

// Text-like results are empty strings, attribute lookups give nullopt and child lookups give
// another null element, so a chain such as firstChild("a").firstChild("b").text() is valid when a
// is missing.
TEST(XmlDocument, NullElementGivesEmptyResults) {
  Element null;
  EXPECT_FALSE(null);
  EXPECT_EQ(null.name(), "");
  EXPECT_EQ(null.localName(), "");
  EXPECT_EQ(null.attribute("id"), std::nullopt);
  EXPECT_EQ(null.attributeByLocalName("id"), std::nullopt);
  EXPECT_TRUE(null.children().empty());
  EXPECT_TRUE(null.childElements().empty());
  EXPECT_FALSE(null.firstChild("x"));
  EXPECT_EQ(null.text(), "");
  EXPECT_EQ(null.outerXml(), "");
}

TEST(XmlDocument, ParsesBytesHonouringEncoding) {
  // The first three bytes are the UTF-8 byte order mark. It selects the encoding and must not turn
  // up as content before the root.
  const std::vector<uint8_t> utf8Bom = {0xEF, 0xBB, 0xBF, '<', 'a', '>', 'x', '<', '/', 'a', '>'};
  auto fromBom = Document::parse(utf8Bom);
  ASSERT_TRUE(fromBom);
  EXPECT_EQ(fromBom->root().text(), "x");

  // The single byte E9 is é in ISO-8859-1. Text is handed out as UTF-8, so it has to come back as
  // the two bytes C3 A9.
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>";
  auto fromLatin1 = Document::parse(std::span(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size()));
  ASSERT_TRUE(fromLatin1);
  EXPECT_EQ(fromLatin1->root().text(), "caf\xC3\xA9");
}

// Elements point into the tree, so moving a Document must hand over the tree itself and not
// rebuild it elsewhere. Otherwise handles taken earlier would dangle.
TEST(XmlDocument, ElementsSurviveMovingTheDocument) {
  auto parsed = Document::parse(kDescription);
  ASSERT_TRUE(parsed);
  Element name = parsed->root().firstChild("device").firstChild("friendlyName");
  Document moved = std::move(*parsed);
  // The target already owns a tree, so the assignment has to release that one and take over the
  // other; move construction was covered a line earlier.
  Document target = parseOrFail("<other/>");
  target = std::move(moved);
  EXPECT_EQ(name.text(), "Living Room & Kitchen");
  // The fresh lookup must give the very node the old handle points at, not merely one with equal
  // text.
  EXPECT_EQ(target.root().firstChild("device").firstChild("friendlyName"), name);
}

TEST(XmlDocument, DoctypeIsIgnoredAndEntitiesAreNotExpanded) {
  // Ten levels of ten-fold references: expanded, &lol9; would be 10^9 copies of "lol".
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  // Level 1 is defined as ten times &lol; and level 2 as ten times &lol1;, up to level 9, which
  // repeats &lol8;. Each level multiplies the size by ten if expanded, while the input itself
  // grows by one short line.
  for (int level = 1; level <= 9; ++level) {
    laughs += " <!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&lol" + (level == 1 ? "" : std::to_string(level - 1)) + ";";
    laughs += "\">\n";
  }
  // The references stand in an attribute, in the root's text and in a child, since expansion could
  // happen in any of these. The expected text joins the last two: &lol9; followed by &lol;.
  laughs += "]>\n<lolz a=\"&lol9;\">&lol9;<b>&lol;</b></lolz>";

  struct Case {
    const char* name;
    std::string input;
    std::string text;
  };
  // References to declared entities come back as literal text, and external ones are not loaded.
  // The five predefined names and numeric references need no DOCTYPE and are still decoded:
  // &amp;&#33; becomes &!.
  const Case cases[] = {
      {"billion laughs", laughs, "&lol9;&lol;"},
      {"external entity", "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&xxe;</r>", "&xxe;"},
      {"external subset", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r>t</r>", "t"},
      {"internal entity with markup", "<!DOCTYPE r [<!ENTITY e \"<x>in</x>\"> <!ATTLIST r a CDATA 'dflt'>]><r>&e;</r>",
       "&e;"},
      {"predefined and numeric still decoded", "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&amp;&#33;</r>", "&!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    auto document = Document::parse(c.input);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().text(), c.text);
    // Markup inside an entity must not become elements: the value <x>in</x> adds no child, and b
    // in the first case is the one child found.
    EXPECT_TRUE(document->root().childElements().size() <= 1);
    // Microseconds without expansion; an expanded billion laughs would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }

  auto document = Document::parse(laughs);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->root().attribute("a"), "&lol9;");
  // Six is the length of the reference itself, &lol9;, so an expanded value would be caught by its
  // size.
  EXPECT_EQ(document->root().attribute("a").value_or("").size(), 6u) << "attribute expanded";
  // Nothing of the DOCTYPE is kept: the root is the first and only thing the document holds.
  EXPECT_EQ(document->root().outerXml().find("ENTITY"), std::string::npos);
}

}  // namespace
