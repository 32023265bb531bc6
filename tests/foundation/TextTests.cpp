/*
 * Checks trimming, ASCII case folding and the comparisons that ignore case, mostly from tables of
 * inputs and expected results. The common rule is that only ASCII counts: other bytes pass through
 * unchanged and match only themselves, whatever the process locale. The folding test switches that
 * locale and puts it back at the end.
 */
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

namespace {

using foundation::containsIgnoringCase;
using foundation::equalsIgnoringCase;
using foundation::startsWithIgnoringCase;
using foundation::toLowerAscii;
using foundation::toUpperAscii;
using foundation::trim;

TEST(Text, TrimsAsciiWhitespaceOrTheGivenCharacters) {
  struct Case {
    std::string_view text;
    std::string_view characters;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", foundation::kAsciiWhitespace, ""},
      {" \t\r\n\v\f", foundation::kAsciiWhitespace, ""},
      {"  a b  ", foundation::kAsciiWhitespace, "a b"},
      {"\r\n0:00:01\t", foundation::kAsciiWhitespace, "0:00:01"},
      {"x", foundation::kAsciiWhitespace, "x"},
      // NUL and the UTF-8 no-break space are not white space here.
      {std::string_view("\0a\0", 3), foundation::kAsciiWhitespace, std::string_view("\0a\0", 3)},
      {"\xC2\xA0word\xC2\xA0", foundation::kAsciiWhitespace, "\xC2\xA0word\xC2\xA0"},
      {" \ta\r\n", " \t", "a\r\n"},
      {"//path//", "/", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    // Trimming stops at the first character outside the set on either side: " \ta\r\n" with space
    // and tab loses its front but keeps the line end.
    EXPECT_EQ(trim(c.text, c.characters), c.expected);
    // The one-argument form is the white-space set's fast path: it must agree with it.
    if (c.characters == foundation::kAsciiWhitespace) {
      EXPECT_EQ(trim(c.text), c.expected);
    }
  }
  // The result is a view into the text given.
  std::string_view text = "  kept  ";
  // Two leading spaces are skipped, so the result begins 2 bytes into the same buffer. The text
  // must therefore outlive what trim returns.
  EXPECT_EQ(trim(text).data(), text.data() + 2);
}

TEST(Text, FoldsOnlyAsciiLettersWhateverTheLocale) {
  // A process locale that folds single bytes differently must not change the result.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8", "de_DE.ISO-8859-1"}) {
    // A locale that is not installed gives null and is skipped; "C" exists everywhere, so the
    // checks run at least once.
    if (!std::setlocale(LC_ALL, locale)) continue;
    SCOPED_TRACE(locale);
    // The closing characters are the direct neighbours of the letter ranges: '@' and '[' enclose A
    // to Z, '`' and '{' enclose a to z. A range test that is off by one would change one of them.
    EXPECT_EQ(toLowerAscii("HTTP/1.1 Content-TYPE Iİ \xC3\x89\xC9 09@[`{"),
              "http/1.1 content-type iİ \xC3\x89\xC9 09@[`{");
    EXPECT_EQ(toUpperAscii("uuid-abc-xyz ı \xC3\xA9\xE9 09@[`{"), "UUID-ABC-XYZ ı \xC3\xA9\xE9 09@[`{");
    EXPECT_EQ(toLowerAscii('I'), 'i');
    EXPECT_EQ(toUpperAscii('i'), 'I');
    // C9 and E9 lie 32 apart, just as 'A' and 'a' do, and are a case pair in ISO-8859-1; without
    // an ASCII check they would count as equal.
    EXPECT_FALSE(equalsIgnoringCase("\xC9", "\xE9"));
  }
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(Text, ComparesIgnoringCase) {
  struct Case {
    std::string_view text;
    std::string_view other;
    bool equals;
    bool startsWith;
    bool contains;
  };
  const Case cases[] = {
      {"", "", true, true, true},
      {"Content-Length", "content-length", true, true, true},
      {"Content-Length", "CONTENT", false, true, true},
      {"Content-Length", "LENGTH", false, false, true},
      {"Content-Length", "t-l", false, false, true},
      {"Content-Length", "", false, true, true},
      {"abc", "abcd", false, false, false},
      {"abc", "abd", false, false, false},
      // Letters are never equal to the punctuation at the same distance ('@' + 32 == '`').
      {"@[", "`{", false, false, false},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false, false, false},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" vs \"" << c.other << "\"");
    EXPECT_EQ(equalsIgnoringCase(c.text, c.other), c.equals);
    // Equality must hold in both directions. Prefix and containment are asked one way only, since
    // they depend on which text is the longer one.
    EXPECT_EQ(equalsIgnoringCase(c.other, c.text), c.equals);
    EXPECT_EQ(startsWithIgnoringCase(c.text, c.other), c.startsWith);
    EXPECT_EQ(containsIgnoringCase(c.text, c.other), c.contains);
  }
}

}  // namespace
