#include "platform/graphics/Font.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using graphics::Font;
using graphics::FontWeight;

TEST(Font, FamiliesResolveToInstalledFontsOrFallBackToDejaVuSans) {
  struct Case {
    const char* name;
    Font font;
    std::string family;
  };
  const Case cases[] = {
      {"installed", Font("DejaVu Serif", 12), "DejaVu Serif"},
      {"other case", Font("dejavu sans mono", 12), "DejaVu Sans Mono"},
      {"missing", Font("Helvetica Neue No Such Face", 12), "DejaVu Sans"},
      {"system", Font::system(12), "DejaVu Sans"},
      {"default", Font(), "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.font.resolvedFamily(), c.family);
  }
}

TEST(Font, FullNamesCarryTheWeightInTheirLastWord) {
  struct Case {
    const char* name;
    std::string family;
    FontWeight weight;
  };
  const Case cases[] = {
      {"DejaVu Serif-Bold", "DejaVu Serif", FontWeight::bold},
      {"DejaVu Serif Semibold", "DejaVu Serif", FontWeight::bold},
      {"DejaVu Serif-Regular", "DejaVu Serif", FontWeight::regular},
      {"DejaVu Sans Mono", "DejaVu Sans Mono", FontWeight::regular},  // an installed family, not a weight
      {"NoSuchFont-Bold", "NoSuchFont", FontWeight::bold},
      {"NoSuchFont-Oblique", "NoSuchFont-Oblique", FontWeight::regular},
      {"", "", FontWeight::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Font font = Font::named(c.name, 14);
    EXPECT_EQ(font.family(), c.family);
    EXPECT_EQ(font.weight(), c.weight);
    EXPECT_EQ(font.size(), 14);
  }
}

TEST(Font, SizesThatAreNoSizeBecomeTheDefault) {
  EXPECT_EQ(Font("DejaVu Sans", 0).size(), Font::defaultSize);
  EXPECT_EQ(Font("DejaVu Sans", -3).size(), Font::defaultSize);
  EXPECT_EQ(Font::system(20).withSize(9), Font::system(9));
}

}  // namespace
