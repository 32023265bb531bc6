/*
 * Checks that escaping replaces the five XML special characters and leaves other bytes alone, then
 * feeds escaped text through the parser to show that it comes back unchanged.
 */
#include "platform/xml/Escape.h"

#include "platform/xml/Document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string escaped;
  };
  // Escaping works on raw text and does not look for existing references, so calling it twice
  // changes the result: &amp; becomes &amp;amp;. The zero byte case passes its length, 3, as a
  // plain literal would stop after a.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain", "Living Room TV", "Living Room TV"},
      {"ampersand", "a&b", "a&amp;b"},
      {"angle brackets", "<b>", "&lt;b&gt;"},
      {"quotes", R"("it's")", "&quot;it&apos;s&quot;"},
      {"already escaped text is escaped again", "&amp;", "&amp;amp;"},
      {"all in a row", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"utf-8 and controls untouched", "caf\xC3\xA9\n\t", "caf\xC3\xA9\n\t"},
      {"embedded zero kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"url with query", "http://h/p?a=1&b=2", "http://h/p?a=1&amp;b=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml::escape(c.input), c.escaped);
  }
}

TEST(XmlEscape, EscapedTextReadsBackUnchangedInTextAndAttributes) {
  const std::string raw = R"(<DIDL-Lite x="1">Tom & Jerry's "best"</DIDL-Lite>)";
  // The two attributes use different quote marks, so both kinds of quote in raw have to be escaped
  // or one value would end early.
  std::string document = "<a v=\"" + xml::escape(raw) + "\" w='" + xml::escape(raw) + "'>" +
                         xml::escape(raw) + "</a>";
  auto parsed = xml::Document::parse(document);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->root().text(), raw);
  EXPECT_EQ(parsed->root().attribute("v"), raw);
  EXPECT_EQ(parsed->root().attribute("w"), raw);
}

}  // namespace
