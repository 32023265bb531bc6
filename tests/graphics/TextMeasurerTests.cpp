/*
 * Checks two ways to measure text: one that asks installed fonts and keeps some of its answers,
 * and one that multiplies a fixed advance by the number of characters. The font tests hold a
 * long-lived measurer against freshly built ones, so a kept answer that differs from a computed
 * one shows up. The last test swaps the measurer shared by the whole process, which is why it ends
 * by putting the default back.
 */
#include "platform/graphics/TextMeasurer.h"

#include "platform/graphics/Font.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using graphics::FixedAdvanceTextMeasurer;
using graphics::Font;
using graphics::FontTextMeasurer;
using graphics::FontWeight;
using graphics::Size;
using graphics::TextMeasurer;

TEST(FontTextMeasurer, MeasuresWithTheInstalledFonts) {
  const FontTextMeasurer measurer;
  const Font font("DejaVu Sans", 20);
  const Size hello = measurer.measure("Hello", font);
  const Size helloWorld = measurer.measure("Hello world", font);
  EXPECT_GT(hello.width, 20);
  EXPECT_GT(helloWorld.width, hello.width);
  // The height belongs to the font's line, not to the letters in it, so two different texts must
  // agree.
  EXPECT_NEAR(hello.height, helloWorld.height, 1e-9);
  // 72 dpi: a 20-point line is a little over 20 points high, and its baseline inside it.
  EXPECT_GT(hello.height, 20);
  EXPECT_LT(hello.height, 30);
  EXPECT_GT(measurer.ascent(font), 10);
  EXPECT_LT(measurer.ascent(font), hello.height);

  EXPECT_EQ(measurer.measure("", font).width, 0);
  // Doubling the point size has to double the width only to within 2 points, as widths need not
  // scale exactly.
  EXPECT_NEAR(measurer.measure("Hello", font.withSize(40)).width, 2 * hello.width, 2);
  EXPECT_GT(measurer.measure("Hello", Font("DejaVu Sans", 20, FontWeight::bold)).width, hello.width);
}

// Each weight measures with its own face of the fallback family, whatever name led to it.
TEST(FontTextMeasurer, WeightsMeasureWithTheirOwnFaces) {
  const FontTextMeasurer measurer;
  const std::string text = "Devices on your network";
  // The two fonts reach a face by different routes, a platform font name and a fallback weight,
  // and must measure alike.
  struct Case {
    const char* name;
    Font font;
    Font same;
  };
  const Case cases[] = {
      {"a missing family", Font("No Such Family", 20), Font::system(20)},
      {"light", Font::named("HelveticaNeue-Light", 20), Font(Font::fallbackFamily, 20, FontWeight::light)},
      {"medium", Font::named("HelveticaNeue-Medium", 20), Font::system(20, FontWeight::medium)},
      {"semibold", Font::named(".SFUIText-Semibold", 20), Font::system(20, FontWeight::semibold)},
      {"bold", Font::named("Helvetica-Bold", 20), Font::boldSystem(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole sizes, so a face with equal widths but another line height would fail too.
    EXPECT_EQ(measurer.measure(text, c.font), measurer.measure(text, c.same));
  }
  // Lato's faces widen with their weight.
  double previous = 0;
  // The weights must stay in rising order, because each width is compared with the one before it.
  for (auto weight :
       {FontWeight::light, FontWeight::regular, FontWeight::medium, FontWeight::semibold, FontWeight::bold}) {
    const double width = measurer.measure(text, Font::system(20, weight)).width;
    // The comparison is strict: two weights that shared one face would give equal widths and fail
    // here.
    EXPECT_GT(width, previous) << "weight " << int(weight);
    previous = width;
  }
}

// Titles are measured at every layout pass and paint: short texts' sizes are kept, long texts are
// measured each time, and the kept answers stay bounded.
TEST(FontTextMeasurer, KeepsTheSizesOfShortTextsWithinABound) {
  const FontTextMeasurer measurer;
  const Font font("DejaVu Sans", 15);
  struct Case {
    const char* name;
    std::string text;
    Font font;
    size_t keptAfter;
  };
  // The cases share one measurer, so their order matters: keptAfter is the running total. "Select"
  // makes 1 and its repeat adds none, the 30-point size makes 2, bold 3 and the longest kept text
  // 4; one byte more leaves it at 4.
  const Case cases[] = {
      {"a title", "Select", font, 1},
      {"the same title again", "Select", font, 1},
      {"the same title in another size", "Select", font.withSize(30), 2},
      {"the same title bold", "Select", Font("DejaVu Sans", 15, FontWeight::bold), 3},
      {"the longest kept text", std::string(FontTextMeasurer::kKeptTextBytes, 'w'), font, 4},
      {"a longer text", std::string(FontTextMeasurer::kKeptTextBytes + 1, 'w'), font, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size size = measurer.measure(c.text, c.font);
    EXPECT_EQ(size, FontTextMeasurer().measure(c.text, c.font)) << "as measured afresh";
    // A short text is answered from the kept sizes this time, a long one is measured again; both
    // must equal the first answer.
    EXPECT_EQ(measurer.measure(c.text, c.font), size);
    EXPECT_EQ(measurer.keptAnswers(), c.keptAfter);
  }
  // Asks for ten more distinct texts than the bound, on top of the four already kept, so the limit
  // is really reached.
  for (size_t i = 0; i < FontTextMeasurer::kKeptAnswers + 10; ++i) {
    measurer.measure(std::to_string(i), font);
    ASSERT_LE(measurer.keptAnswers(), FontTextMeasurer::kKeptAnswers);
  }
  // "Select" may have been dropped by now; kept or measured again, its size must be the same.
  EXPECT_EQ(measurer.measure("Select", font), FontTextMeasurer().measure("Select", font));
}

// Every line of every label asks for its font's ascent: kept per font, within the same bound.
TEST(FontTextMeasurer, KeepsTheAscentOfEachFontWithinABound) {
  const FontTextMeasurer measurer;
  const Font fonts[] = {Font("DejaVu Sans", 15), Font("DejaVu Sans", 30), Font("DejaVu Sans", 15, FontWeight::bold)};
  for (const auto& font : fonts) {
    const double ascent = measurer.ascent(font);
    EXPECT_GT(ascent, 0);
    EXPECT_EQ(measurer.ascent(font), ascent);
    EXPECT_EQ(ascent, FontTextMeasurer().ascent(font)) << "as read afresh";
  }
  EXPECT_GT(measurer.ascent(fonts[1]), measurer.ascent(fonts[0]));
  // Ascents count towards the same total as sizes. Each font was asked twice, yet adds one entry.
  EXPECT_EQ(measurer.keptAnswers(), 3u);
  for (size_t i = 0; i < FontTextMeasurer::kKeptAnswers + 10; ++i) {
    // Steps of 1/64 are exact in binary, so each pass asks for a different size: i = 1 gives
    // 10.015625 and i = 64 gives 11.
    measurer.ascent(Font("DejaVu Sans", 10 + static_cast<double>(i) / 64));
    ASSERT_LE(measurer.keptAnswers(), FontTextMeasurer::kKeptAnswers);
  }
}

TEST(FixedAdvanceTextMeasurer, EveryCharacterAdvancesTheSame) {
  // Width is characters times advance times size, and height is 1.2 times the size: "abc" at 10
  // points gives 3 * 0.5 * 10 = 15 by 12. The multibyte text has 7 characters in 10 bytes, so 35
  // is right and counting bytes would give 50. An empty text still has a line's height.
  struct Case {
    const char* name;
    std::string text;
    double size;
    double advance;
    Size expected;
  };
  const Case cases[] = {
      {"ascii", "abc", 10, 0.5, {15, 12}},
      {"multibyte characters count once", "h\xC3\xA9llo \xE2\x9C\x93", 10, 0.5, {35, 12}},
      {"empty", "", 20, 0.5, {0, 24}},
      {"wider advance", "ab", 10, 1, {20, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FixedAdvanceTextMeasurer measurer(c.advance);
    EXPECT_EQ(measurer.measure(c.text, Font::system(c.size)), c.expected);
    // The weight plays no part in this measurer, so bold gives the same size.
    EXPECT_EQ(measurer.measure(c.text, Font::boldSystem(c.size)), c.expected);
    EXPECT_EQ(measurer.ascent(Font::system(c.size)), 0.8 * c.size);
  }
}

TEST(TextMeasurer, TheCurrentMeasurerCanBeSwappedAndPutBack) {
  EXPECT_NE(dynamic_cast<const FontTextMeasurer*>(TextMeasurer::current().get()), nullptr);
  TextMeasurer::useFixedAdvance(0.6);
  // Five characters at 0.6 of 10 points make 30.
  EXPECT_EQ(TextMeasurer::current()->measure("abcde", Font::system(10)), (Size{30, 12}));
  // Null stands for the default measurer; without this call the fixed advance would stay in force
  // for later tests in the process.
  TextMeasurer::setCurrent(nullptr);
  EXPECT_NE(dynamic_cast<const FontTextMeasurer*>(TextMeasurer::current().get()), nullptr);
}

}  // namespace
