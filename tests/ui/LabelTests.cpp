/*
 * Checks text on its way from attributed string to drawn label: how strings keep their attribute
 * runs, how a layout breaks, truncates and places lines, and how a label turns that into sizes and
 * a drawing. The expected sizes follow from a fixed-advance measurer set by the fixture, where
 * widths grow with the character count and the font size. Offsets and lengths into strings count
 * bytes, so "é" takes two, while line breaking counts code points.
 */
#include "platform/ui/Label.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TextLayout.h"

namespace {

using graphics::Color;
using graphics::Font;
using graphics::Rect;
using graphics::Size;
using ui::AttributedString;
using ui::Label;
using ui::LineBreakMode;
using ui::TextAlignment;
using ui::TextAttributes;
using ui::TextLayout;

// With the fixed-advance measurer a character of a 10-point font is 5 wide and a line 12 high
// (baseline at 8).
const Font kFont = Font::system(10);
constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kRed{1, 0, 0, 1};

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
  }
  // The queue is drained first, while the fixed-advance measurer is still set, so layout left on
  // it doesn't run with another one.
  void TearDown() override {
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }
};

// Joins the runs of a line, so the expected text doesn't depend on where runs are split. An empty
// line gives an empty string and keeps its place.
std::vector<std::string> lineTexts(const TextLayout& layout) {
  std::vector<std::string> texts;
  for (const auto& line : layout.lines()) {
    std::string text;
    for (const auto& run : line.runs) text += run.text;
    texts.push_back(text);
  }
  return texts;
}

using TextLayoutTest = TextTest;

TEST_F(TextLayoutTest, BreaksAndTruncatesLikeTheModeSays) {
  struct Case {
    std::string name;
    std::string text;
    double width;
    int lines;
    LineBreakMode mode;
    std::vector<std::string> expected;
    bool truncated;
  };
  constexpr double unbounded = TextLayout::unbounded;
  // A width of 40 holds eight characters: "hello world" is 55 and breaks at the space, which
  // neither line keeps. The ellipsis counts among the eight, so the tail keeps "hello w" and the
  // middle four characters before it and three after. A line count of 0 sets no limit. Truncated
  // doesn't imply an ellipsis: word wrap drops "four" without a mark, and clip reports the overrun
  // with its text whole.
  const std::vector<Case> cases = {
      {"fits", "hello world", 100, 0, LineBreakMode::wordWrap, {"hello world"}, false},
      {"word wrap", "hello world", 40, 0, LineBreakMode::wordWrap, {"hello", "world"}, false},
      {"word wrap keeps what fits", "one two three", 40, 0, LineBreakMode::wordWrap, {"one two", "three"}, false},
      {"long word breaks between characters",
       "abcdefghij",
       20,
       0,
       LineBreakMode::wordWrap,
       {"abcd", "efgh", "ij"},
       false},
      // A name never breaks inside a word that fits on a line ("Ultra H / D").
      {"char wrap wraps at a space", "hello world", 40, 0, LineBreakMode::charWrap, {"hello", "world"}, false},
      {"char wrap at the space of a device name",
       "Living Room Ultra HD",
       60,
       0,
       LineBreakMode::charWrap,
       {"Living Room", "Ultra HD"},
       false},
      {"char wrap breaks only a word longer than the line",
       "ab cdefghij",
       20,
       0,
       LineBreakMode::charWrap,
       {"ab", "cdef", "ghij"},
       false},
      {"char wrap counts code points", "ééééé", 15, 0, LineBreakMode::charWrap, {"ééé", "éé"}, false},
      {"explicit breaks and an empty line", "a\n\nb", unbounded, 0, LineBreakMode::wordWrap, {"a", "", "b"}, false},
      {"tail", "hello world", 40, 1, LineBreakMode::truncateTail, {"hello w…"}, true},
      {"head", "hello world", 40, 1, LineBreakMode::truncateHead, {"…o world"}, true},
      {"middle", "hello world", 40, 1, LineBreakMode::truncateMiddle, {"hell…rld"}, true},
      {"tail that fits is whole", "hello", 40, 1, LineBreakMode::truncateTail, {"hello"}, false},
      {"tail after wrapped lines",
       "one two three four",
       40,
       2,
       LineBreakMode::truncateTail,
       {"one two", "three f…"},
       true},
      {"tail marks a dropped paragraph", "first\nsecond", unbounded, 1, LineBreakMode::truncateTail, {"first…"}, true},
      {"word wrap drops what exceeds the lines",
       "one two three four",
       40,
       2,
       LineBreakMode::wordWrap,
       {"one two", "three"},
       true},
      {"clip runs on", "hello world", 40, 1, LineBreakMode::clip, {"hello world"}, true},
      {"nothing fits but the ellipsis", "hello", 7, 1, LineBreakMode::truncateTail, {"…"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLayout layout(AttributedString(c.text), kFont, kBlack, {c.width, c.lines, c.mode, TextAlignment::left});
    EXPECT_EQ(lineTexts(layout), c.expected);
    EXPECT_EQ(layout.isTruncated(), c.truncated);
    // Clip lets its line run past the width, 55 in 40 here, so the bound can't hold for it.
    if (c.mode != LineBreakMode::clip) {
      for (const auto& line : layout.lines()) EXPECT_LE(line.width, c.width);
    }
  }
}

TEST_F(TextLayoutTest, PlacesLinesRunsAndCarets) {
  const TextLayout wrapped(AttributedString("hello world"), kFont, kBlack, {40, 0, LineBreakMode::wordWrap});
  ASSERT_EQ(wrapped.lines().size(), 2u);
  // y is the line's top within the layout, while the baseline counts from that top: 8, not 20. The
  // size takes the widest line, 25, not the 40 offered.
  EXPECT_EQ(wrapped.lines()[1].y, 12);
  EXPECT_EQ(wrapped.lines()[1].baseline, 8);
  EXPECT_EQ(wrapped.size(), (Size{25, 24}));
  // A caret at the break belongs to the next line; inside a line it stands after its characters.
  EXPECT_EQ(wrapped.caret(6)->line, 1u);
  EXPECT_EQ(wrapped.caret(6)->x, 0);
  EXPECT_EQ(wrapped.caret(3)->x, 15);
  // The end of the text is a valid caret position too, after the five characters of "world".
  EXPECT_EQ(wrapped.caret(11)->x, 25);

  // "ab" is 10 wide and leaves 90: half of it goes in front when centred, all of it when
  // right-aligned.
  for (auto [alignment, x] : {std::pair{TextAlignment::left, 0.0}, std::pair{TextAlignment::natural, 0.0},
                              std::pair{TextAlignment::center, 45.0}, std::pair{TextAlignment::right, 90.0}}) {
    const TextLayout aligned(AttributedString("ab"), kFont, kBlack, {100, 1, LineBreakMode::truncateTail, alignment});
    EXPECT_EQ(aligned.lines()[0].runs[0].x, x) << "alignment " << int(alignment);
  }

  // Runs keep their attributes; the tallest font sets the line's height and baseline; kern adds
  // after each character.
  TextAttributes big;
  big.font = Font::system(20);
  big.foregroundColor = kRed;
  big.underline = ui::UnderlineStyle::single;
  TextAttributes spaced;
  spaced.kern = 2;
  AttributedString text;
  // On one line "ab" fills 0 to 10, "cd" takes 10 a character and ends at 30, and "ef" takes 5 + 2
  // a character, the last one included, and ends at 44.
  text.append("ab").append("cd", big).append("ef", spaced);
  const TextLayout mixed(text, kFont, kBlack, {});
  ASSERT_EQ(mixed.lines().size(), 1u);
  const auto& line = mixed.lines()[0];
  ASSERT_EQ(line.runs.size(), 3u);
  EXPECT_EQ(line.runs[0].color, kBlack);
  EXPECT_EQ(line.runs[1].x, 10);
  EXPECT_EQ(line.runs[1].width, 20);
  EXPECT_EQ(line.runs[1].color, kRed);
  EXPECT_EQ(line.runs[1].underline, ui::UnderlineStyle::single);
  EXPECT_EQ(line.runs[2].x, 30);
  EXPECT_EQ(line.runs[2].width, 14);
  // Both come from the 20-point run, twice the base font's 12 and 8.
  EXPECT_EQ(line.height, 24);
  EXPECT_EQ(line.baseline, 16);
  EXPECT_EQ(mixed.size().width, 44);

  // Empty text has no line at all, unlike the empty paragraph between two breaks, so lines()[0]
  // needs a check first.
  EXPECT_TRUE(TextLayout(AttributedString(), kFont, kBlack, {}).lines().empty());
}

TEST(AttributedString, KeepsRunsMergedAndOnCodePoints) {
  TextAttributes red;
  red.foregroundColor = kRed;
  AttributedString text;
  // Text with the same attributes joins the run before it: "ab" and "cd" make one, and the red
  // part opens the second at byte 4.
  text.append("ab").append("cd").append("éf", red);
  ASSERT_EQ(text.runs().size(), 2u);
  EXPECT_EQ(text.string(), "abcdéf");
  EXPECT_EQ(text.runs()[1].start, 4u);

  // Underlining "bc": three runs for the plain part; a range inside "é" widens to all of it.
  text.modifyAttributes(1, 2, [](TextAttributes& a) { a.underline = ui::UnderlineStyle::single; });
  ASSERT_EQ(text.runs().size(), 4u);
  EXPECT_EQ(text.runs()[1].start, 1u);
  EXPECT_EQ(text.runs()[1].length, 2u);
  // "é" takes bytes 4 and 5, so this range starts in its middle. Byte 4 must turn plain as well,
  // while "f" stays red as the last run.
  text.setAttributes(5, 1, {});
  EXPECT_EQ(text.attributesAt(4), TextAttributes{});
  EXPECT_EQ(text.runs().back().attributes, red);

  // Typed text takes the attributes of the character before it.
  AttributedString typed("x", red);
  typed.replace(1, 0, "yz");
  EXPECT_EQ(typed.runs().size(), 1u);
  typed.replace(0, 1, "");
  EXPECT_EQ(typed.string(), "yz");

  // Steps count code points, results are byte offsets: two on from 0 pass "a" and the two-byte "é"
  // to reach 3, and one back from there lands on 1.
  EXPECT_EQ(ui::utf8::advance("aéb", 0, 2), 3u);
  EXPECT_EQ(ui::utf8::advance("aéb", 3, -1), 1u);
  EXPECT_EQ(ui::utf8::codePointCount("aéb"), 3u);
}

// The HTML runs land on byte ranges with the attributes a label draws: font, colour where given,
// underline and the link's href.
TEST(AttributedString, ReadsHtmlIntoRuns) {
  // Four runs: "Tap ", the link with five bytes for its four letters, the space between the tags,
  // and the bold "now". The style block adds nothing to the string, yet its 17px sets the font of
  // the text that stands before it.
  const AttributedString text = AttributedString::fromHtml(
      "Tap <a href=\"https://example.org/é\">hére</a> <b>now</b><style>body{font-size:17px}</style>");
  EXPECT_EQ(text.string(), "Tap hére now");
  ASSERT_EQ(text.runs().size(), 4u);
  const auto& linked = text.runs()[1];
  EXPECT_EQ(linked.start, 4u);
  EXPECT_EQ(linked.length, 5u);
  EXPECT_EQ(linked.attributes.link, "https://example.org/é");
  EXPECT_EQ(linked.attributes.underline, ui::UnderlineStyle::single);
  EXPECT_TRUE(linked.attributes.foregroundColor.has_value());
  EXPECT_EQ(text.runs()[0].attributes.font, graphics::Font::system(17));
  EXPECT_FALSE(text.runs()[0].attributes.foregroundColor.has_value());
  EXPECT_FALSE(text.runs()[0].attributes.link.has_value());
  EXPECT_EQ(text.runs()[3].attributes.font, graphics::Font::system(17, graphics::FontWeight::bold));
  EXPECT_TRUE(AttributedString::fromHtml("").empty());
}

using LabelTest = TextTest;

TEST_F(LabelTest, SizesItsTextOnOneOrMoreLines) {
  auto label = Label::make();
  label->setFont(kFont);
  label->setText("one two three four");
  EXPECT_EQ(label->intrinsicContentSize(), (Size{90, 12}));

  label->setNumberOfLines(0);
  // Wrapping at 40 gives "one two", "three" and "four": 35 wide, 3 × 12 high. With the preferred
  // width back at 0 the frame's 70 decides instead, which holds "one two three" (65) and leaves a
  // second line.
  label->setPreferredMaxLayoutWidth(40);
  EXPECT_EQ(label->intrinsicContentSize(), (Size{35, 36}));
  label->setPreferredMaxLayoutWidth(0);
  label->setFrame({{0, 0}, {70, 10}});
  EXPECT_EQ(label->intrinsicContentSize(), (Size{65, 24}));

  // sizeThatFits wraps at the width given, sizeToFit at the label's own, keeping the origin.
  EXPECT_EQ(label->sizeThatFits({40, 0}), (Size{35, 36}));
  // A width of 0 means no limit, not a label without room.
  EXPECT_EQ(label->sizeThatFits({0, 0}), (Size{90, 12}));
  label->setNumberOfLines(2);
  EXPECT_EQ(label->sizeThatFits({40, 0}), (Size{40, 24}));  // "one two" and "three f…"
  label->setFrame({{5, 6}, {40, 100}});
  label->sizeToFit();
  EXPECT_EQ(label->frame(), (Rect{{5, 6}, {40, 24}}));

  // Sizes round up to whole points: 17-point text is 20.4 high.
  auto plain = Label::make();
  plain->setText("ab");
  // With no font set the label uses 17 points, so two characters take 2 × 8.5 = 17. Empty text
  // takes no room, not even a line's height.
  EXPECT_EQ(plain->intrinsicContentSize(), (Size{17, 21}));
  plain->setText("");
  EXPECT_EQ(plain->intrinsicContentSize(), (Size{0, 0}));
}

TEST_F(LabelTest, ConstraintsFollowTextAndWidthChanges) {
  auto root = ui::View::make({{0, 0}, {300, 300}});
  auto label = Label::make();
  label->setFont(kFont);
  label->setText("abc");
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(label);
  using ui::LayoutAttribute;
  using ui::LayoutConstraint;
  using ui::LayoutRelation;
  // Left and top alone leave the size to the label's intrinsic one, so a new text must reach the
  // next layout pass by itself.
  LayoutConstraint::activate({
      LayoutConstraint::make(label, LayoutAttribute::left, LayoutRelation::equal, root, LayoutAttribute::left),
      LayoutConstraint::make(label, LayoutAttribute::top, LayoutRelation::equal, root, LayoutAttribute::top),
  });
  root->layoutIfNeeded();
  EXPECT_EQ(label->frame().size, (Size{15, 12}));
  label->setText("abcdef");
  root->layoutIfNeeded();
  EXPECT_EQ(label->frame().size, (Size{30, 12}));

  // A multi-line label pinned to a width wraps there.
  label->setText("one two three four");
  label->setNumberOfLines(0);
  LayoutConstraint::make(label, LayoutAttribute::width, LayoutRelation::equal, 40)->setActive(true);
  root->layoutIfNeeded();
  // The height depends on the width, which the constraint has just changed. Running the queue and
  // laying out again lets it settle at three lines, 36; the width is the constraint's 40, not the
  // text's 35.
  dispatch::main().runUntilIdle();
  root->layoutIfNeeded();
  EXPECT_EQ(label->frame().size, (Size{40, 36}));
}

TEST_F(LabelTest, AttributedTextAndPlainTextReplaceEachOther) {
  auto label = Label::make({{0, 0}, {200, 40}});
  label->setFont(kFont);
  label->setTextColor(kRed);
  TextAttributes underlined;
  underlined.underline = ui::UnderlineStyle::single;
  label->setAttributedText(AttributedString("Tap ").append("here", underlined));
  EXPECT_EQ(label->text(), "Tap here");
  auto drawn = label->drawnText();
  ASSERT_EQ(drawn.layout.lines().at(0).runs.size(), 2u);
  // Unset attributes take the label's font and colour.
  EXPECT_EQ(drawn.layout.lines()[0].runs[1].color, kRed);
  EXPECT_EQ(drawn.layout.lines()[0].runs[1].font, kFont);
  EXPECT_EQ(drawn.layout.lines()[0].runs[1].underline, ui::UnderlineStyle::single);

  label->setText("plain");
  // The string given back holds no font or colour: the label fills in its own for drawing and
  // doesn't write them here. The earlier underline is gone too.
  EXPECT_EQ(label->attributedText(), AttributedString("plain"));
  EXPECT_EQ(label->drawnText().layout.lines()[0].runs.size(), 1u);
}

TEST_F(LabelTest, DrawsCentredInStateColoursAndShrinksToFit) {
  auto label = Label::make({{0, 0}, {100, 50}});
  label->setFont(kFont);
  label->setText("abc");
  label->setTextAlignment(TextAlignment::center);
  auto drawn = label->drawnText();
  // The two offsets sit in different places: the origin carries the vertical one, (50 - 12) / 2 =
  // 19, and the run inside the layout the horizontal one, (100 - 15) / 2 = 42.5.
  EXPECT_EQ(drawn.origin.y, 19);
  EXPECT_EQ(drawn.layout.lines()[0].runs[0].x, 42.5);

  label->setHighlightedTextColor(kRed);
  EXPECT_EQ(label->drawnText().layout.lines()[0].runs[0].color, kBlack);
  label->setHighlighted(true);
  EXPECT_EQ(label->drawnText().layout.lines()[0].runs[0].color, kRed);
  label->setHighlighted(false);
  label->setEnabled(false);
  // Equals the factor itself because the text colour's own alpha is 1.
  EXPECT_EQ(label->drawnText().layout.lines()[0].runs[0].color.alpha, Label::disabledAlphaFactor);

  // 50 points of text in 25: shrinks to half, or to the floor and then truncates.
  auto shrinking = Label::make({{0, 0}, {25, 20}});
  shrinking->setFont(kFont);
  shrinking->setText("abcdefghij");
  shrinking->setAdjustsFontSizeToFitWidth(true);
  // The scale needed is 25 / 50 = 0.5, above this floor, so the text goes to 5 points and stays
  // whole. With the floor at 0.8 it stops at 8 points, where ten characters still take 40 and the
  // rest is cut.
  shrinking->setMinimumScaleFactor(0.4);
  drawn = shrinking->drawnText();
  EXPECT_EQ(lineTexts(drawn.layout), std::vector<std::string>{"abcdefghij"});
  EXPECT_EQ(drawn.layout.lines()[0].runs[0].font.size(), 5);
  shrinking->setMinimumScaleFactor(0.8);
  drawn = shrinking->drawnText();
  EXPECT_EQ(drawn.layout.lines()[0].runs[0].font.size(), 8);
  EXPECT_TRUE(drawn.layout.isTruncated());
  // The intrinsic size stays the unshrunk text's.
  EXPECT_EQ(shrinking->intrinsicContentSize(), (Size{50, 12}));
}

}  // namespace
