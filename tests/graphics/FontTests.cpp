/*
 * Checks how a Font turns a requested name, size and weight into the family it resolves to. One
 * test resolves constructed fonts, one splits full face names through Font::named, and one covers
 * sizes. The expectations need the DejaVu and Lato fonts, with Lato Light as a family of its own,
 * installed where the tests run.
 */
#include "platform/graphics/Font.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using graphics::Font;
using graphics::FontWeight;

TEST(Font, FamiliesResolveToInstalledFontsOrFallBackToLato) {
  struct Case {
    const char* name;
    Font font;
    std::string family;
  };
  // Matching ignores case and gives back the installed spelling, so "dejavu sans mono" resolves to
  // "DejaVu Sans Mono".
  const Case cases[] = {
      {"installed", Font("DejaVu Serif", 12), "DejaVu Serif"},
      {"other case", Font("dejavu sans mono", 12), "DejaVu Sans Mono"},
      {"the fallback itself", Font("Lato", 12, FontWeight::medium), "Lato"},
      {"missing", Font("Helvetica Neue No Such Face", 12), "Lato"},
      {"system", Font::system(12), "Lato"},
      {"system at a weight", Font::system(12, FontWeight::semibold), "Lato"},
      {"default", Font(), "Lato"},
      {"phone system face", Font(".SFUIText", 12), "Lato"},
      {"named system", Font("System", 12, FontWeight::medium), "Lato"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.font.resolvedFamily(), c.family);
  }
}

// The names the screens use become the fallback family at their weight; other families keep
// theirs, and an installed family's name is never read as a weight.
TEST(Font, FullNamesCarryTheWeightInTheirLastWord) {
  struct Case {
    const char* name;
    std::string family;
    FontWeight weight;
    std::string resolved;
  };
  // A weight word counts after a hyphen or a space and in several spellings: Semibold, SemiBold
  // and DemiBold give semibold, and UltraLight gives light. A last word that is no weight, as in
  // NoSuchFont-Oblique, stays part of the family name.
  const Case cases[] = {
      {"HelveticaNeue-Light", "HelveticaNeue", FontWeight::light, "Lato"},
      {"Helvetica Neue Light", "Helvetica Neue", FontWeight::light, "Lato"},
      {"HelveticaNeue-UltraLight", "HelveticaNeue", FontWeight::light, "Lato"},
      {"HelveticaNeue", "HelveticaNeue", FontWeight::regular, "Lato"},
      {"Helvetica Neue", "Helvetica Neue", FontWeight::regular, "Lato"},
      {"HelveticaNeue-Regular", "HelveticaNeue", FontWeight::regular, "Lato"},
      {"HelveticaNeue-Medium", "HelveticaNeue", FontWeight::medium, "Lato"},
      {".SFUIText-Semibold", ".SFUIText", FontWeight::semibold, "Lato"},
      {"HelveticaNeue-SemiBold", "HelveticaNeue", FontWeight::semibold, "Lato"},
      {"Helvetica-DemiBold", "Helvetica", FontWeight::semibold, "Lato"},
      {"HelveticaNeue-Bold", "HelveticaNeue", FontWeight::bold, "Lato"},
      {"Helvetica-Bold", "Helvetica", FontWeight::bold, "Lato"},
      {"Helvetica Bold", "Helvetica", FontWeight::bold, "Lato"},
      {"DejaVu Serif-Bold", "DejaVu Serif", FontWeight::bold, "DejaVu Serif"},
      {"DejaVu Serif Semibold", "DejaVu Serif", FontWeight::semibold, "DejaVu Serif"},
      {"DejaVu Serif-Regular", "DejaVu Serif", FontWeight::regular, "DejaVu Serif"},
      {"DejaVu Sans Mono", "DejaVu Sans Mono", FontWeight::regular, "DejaVu Sans Mono"},
      {"Lato Light", "Lato Light", FontWeight::regular, "Lato Light"},  // installed as a family of its own
      {"NoSuchFont-Bold", "NoSuchFont", FontWeight::bold, "Lato"},
      {"NoSuchFont-Oblique", "NoSuchFont-Oblique", FontWeight::regular, "Lato"},
      {"", "", FontWeight::regular, "Lato"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Font font = Font::named(c.name, 14);
    // family() keeps the name asked for, less its weight word; the substitution shows in
    // resolvedFamily() alone.
    EXPECT_EQ(font.family(), c.family);
    EXPECT_EQ(font.weight(), c.weight);
    EXPECT_EQ(font.size(), 14);
    EXPECT_EQ(font.resolvedFamily(), c.resolved);
  }
}

TEST(Font, SizesThatAreNoSizeBecomeTheDefault) {
  // Zero is the boundary: a check for negative sizes alone would let it through.
  EXPECT_EQ(Font("DejaVu Sans", 0).size(), Font::defaultSize);
  EXPECT_EQ(Font("DejaVu Sans", -3).size(), Font::defaultSize);
  // Comparing whole fonts, not just sizes, also catches a withSize that disturbs whatever else
  // equality covers.
  EXPECT_EQ(Font::system(20).withSize(9), Font::system(9));
}

}  // namespace
