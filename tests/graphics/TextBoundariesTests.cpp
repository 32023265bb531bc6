/*
 * Pins down where UTF-8 text is cut into characters as a reader sees them and into words.
 * Positions are byte offsets into the string, so one step may cover many bytes. The character
 * tests step through the text with nextGrapheme and previousGrapheme, and the word test checks
 * that the segments cover the text from end to end.
 */
#include "platform/graphics/TextBoundaries.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace tb = graphics::textboundaries;
using Kind = tb::SegmentKind;

// The text cut where a walk by characters stops, forwards and backwards alike.
TEST(TextBoundaries, ACharacterIsWhatAReaderTakesAsOne) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> characters;
  };
  // In the row with invalid bytes the literal is split before "b", because b is a hex digit and
  // would be read as part of the \xfe escape.
  const std::vector<Case> cases = {
      {"plain letters", "ab", {"a", "b"}},
      {"e and a combining acute", "e\u0301x", {"e\u0301", "x"}},
      {"two combining marks", "a\u0301\u0323b", {"a\u0301\u0323", "b"}},
      {"a flag", "\U0001F1E9\U0001F1EA!", {"\U0001F1E9\U0001F1EA", "!"}},
      {"two flags side by side", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
      {"an emoji with its skin tone", "\U0001F44D\U0001F3FDb", {"\U0001F44D\U0001F3FD", "b"}},
      {"a family joined by zero-width joiners",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467.",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "."}},
      {"a line break of two characters", "a\r\nb", {"a", "\r\n", "b"}},
      {"Hangul written as jamo", "\u1100\u1161\u11A8x", {"\u1100\u1161\u11A8", "x"}},
      {"bytes that are no UTF-8 count one each", "a\xff\xfe" "b", {"a", "\xff", "\xfe", "b"}},
      {"a letter cut short at the end", "a\xc3", {"a", "\xc3"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> forwards;
    for (std::size_t at = 0; at < c.text.size();) {
      const std::size_t next = tb::nextGrapheme(c.text, at);
      // Has to be an ASSERT: a step that does not advance would keep this loop running forever.
      // The backward walk has the same guard.
      ASSERT_GT(next, at);
      forwards.push_back(c.text.substr(at, next - at));
      at = next;
    }
    EXPECT_EQ(forwards, c.characters);
    std::vector<std::string> backwards;
    // Going back, flags need more than the neighbouring code point. Two flags are four code points
    // of 4 bytes each, so the step from 16 must land on 8, not on 12.
    for (std::size_t at = c.text.size(); at > 0;) {
      const std::size_t previous = tb::previousGrapheme(c.text, at);
      ASSERT_LT(previous, at);
      backwards.insert(backwards.begin(), c.text.substr(previous, at - previous));
      at = previous;
    }
    EXPECT_EQ(backwards, c.characters);
  }
}

TEST(TextBoundaries, AnIndexInsideACharacterStepsToItsEdges) {
  const std::string text = "e\u0301x";  // e: 0, the accent: 1-2, x: 3
  // Offset 1 starts the accent and 2 is its second byte; from both, the character ends at 3 and
  // begins at 0.
  EXPECT_EQ(tb::nextGrapheme(text, 1), 3u);
  EXPECT_EQ(tb::nextGrapheme(text, 2), 3u);
  EXPECT_EQ(tb::previousGrapheme(text, 2), 0u);
  EXPECT_EQ(tb::previousGrapheme(text, 3), 0u);
  // An index at or past the end counts as the end, 4, so going back from 99 gives 3, the start of
  // x.
  EXPECT_EQ(tb::nextGrapheme(text, 4), 4u);
  EXPECT_EQ(tb::nextGrapheme(text, 99), 4u);
  EXPECT_EQ(tb::previousGrapheme(text, 99), 3u);
  EXPECT_EQ(tb::previousGrapheme(text, 0), 0u);
}

TEST(TextBoundaries, WordsArePartedAsAReaderPartsThem) {
  using Pieces = std::vector<std::pair<std::string, Kind>>;
  struct Case {
    const char* name;
    std::string text;
    Pieces pieces;
  };
  // Neighbouring spaces form one piece, while line breaks, punctuation marks and emoji each stand
  // alone.
  const std::vector<Case> cases = {
      {"a dash between two words", "naïve—test", {{"naïve", Kind::word}, {"—", Kind::other}, {"test", Kind::word}}},
      {"a word in guillemets", "«quoted»", {{"«", Kind::other}, {"quoted", Kind::word}, {"»", Kind::other}}},
      {"ideographs up to their comma",
       "你好，世界",
       {{"你好", Kind::word}, {"，", Kind::other}, {"世界", Kind::word}}},
      {"an apostrophe, a decimal point, an underscore and spaces",
       "can't  3.5 snake_case",
       {{"can't", Kind::word},
        {"  ", Kind::space},
        {"3.5", Kind::word},
        {" ", Kind::space},
        {"snake_case", Kind::word}}},
      {"line breaks, one piece each", "a\n\nb", {{"a", Kind::word}, {"\n", Kind::lineBreak}, {"\n", Kind::lineBreak},
                                                {"b", Kind::word}}},
      {"an emoji and punctuation, one each",
       "ok\U0001F44D\U0001F3FD!?",
       {{"ok", Kind::word}, {"\U0001F44D\U0001F3FD", Kind::other}, {"!", Kind::other}, {"?", Kind::other}}},
      {"an accent written apart stays in its word", "cafe\u0301 x", {{"cafe\u0301", Kind::word}, {" ", Kind::space},
                                                                       {"x", Kind::word}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces pieces;
    std::size_t end = 0;
    // Each segment must begin where the last one ended, which rules out overlaps as well as gaps.
    // The check after the loop catches a missing tail, and empty text passes with no segments at
    // all.
    for (const tb::Segment& segment : tb::wordSegments(c.text)) {
      EXPECT_EQ(segment.begin, end) << "the pieces leave a gap";
      end = segment.end;
      pieces.emplace_back(c.text.substr(segment.begin, segment.end - segment.begin), segment.kind);
    }
    EXPECT_EQ(end, c.text.size());
    EXPECT_EQ(pieces, c.pieces);
  }
}

}  // namespace
