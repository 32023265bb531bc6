/*
 * Feeds colorFromHex a table of strings and compares each result with an expected colour or with
 * none. Wrong lengths, foreign digits, a leading space and a doubled prefix must give nothing
 * instead of a guess.
 */
#include "platform/graphics/HexColor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using graphics::Color;

TEST(HexColor, ReadsTheUsualForms) {
  struct Case {
    std::string text;
    std::optional<Color> expected;
  };
  // Channels are bytes divided by 255: in "#33669980" 0x33 is 51, giving 0.2, and the last pair,
  // 0x80, is alpha.
  const Case cases[] = {
      {"#FF0000", Color{1, 0, 0, 1}},
      {"00ff00", Color{0, 1, 0, 1}},
      {"0x0000FF", Color{0, 0, 1, 1}},
      {"#fff", Color{1, 1, 1, 1}},
      {"#33669980", Color{0.2, 0.4, 0.6, 128 / 255.0}},
      {"#000000ff", Color{0, 0, 0, 1}},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#12345", std::nullopt},
      {"#GG0000", std::nullopt},
      {"#FF0000F", std::nullopt},
      {" #FF0000", std::nullopt},
      {"##FF0000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const auto color = graphics::colorFromHex(c.text);
    ASSERT_EQ(color.has_value(), c.expected.has_value());
    if (!color) continue;
    EXPECT_NEAR(color->red, c.expected->red, 1e-9);
    EXPECT_NEAR(color->green, c.expected->green, 1e-9);
    EXPECT_NEAR(color->blue, c.expected->blue, 1e-9);
    EXPECT_NEAR(color->alpha, c.expected->alpha, 1e-9);
  }
}

}  // namespace
