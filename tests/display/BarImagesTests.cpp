// The images of a navigation bar's buttons and its back arrow show in the bar's tint: a dark
// picture on a dark bar must not vanish.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/display/Renderer.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "tests/display/DisplayTestHelpers.h"

namespace {

using namespace displaytest;

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

constexpr graphics::Color kNavy{0x1A / 255.0, 0x27 / 255.0, 0x42 / 255.0, 1};
constexpr graphics::Color kLightTint{0.9, 0.95, 1, 1};

// A 12 x 12 picture drawn in the bar's own navy, as the app's arrow images are.
graphics::Image navySquare(graphics::ImageRenderingMode mode) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 12 * 12; ++i) rgba.insert(rgba.end(), {0x1A, 0x27, 0x42, 255});
  return graphics::Image::fromRGBA(12, 12, rgba, 12 * 4)->withRenderingMode(mode);
}

// The brightest pixel inside `rect` (points at scale 1).
int brightest(const QImage& image, const graphics::Rect& rect) {
  int best = 0;
  for (int y = int(rect.origin.y); y < int(rect.origin.y + rect.size.height); ++y) {
    for (int x = int(rect.origin.x); x < int(rect.origin.x + rect.size.width); ++x) {
      const Rgba p = pixel(image, x, y);
      best = std::max(best, (p[0] + p[1] + p[2]) / 3);
    }
  }
  return best;
}

std::shared_ptr<ui::NavigationBar> navyBar(const ui::NavigationItemPtr& top) {
  auto bar = ui::NavigationBar::make();
  bar->setFrame({{0, 0}, {320, ui::NavigationBar::height}});
  bar->setTranslucent(false);
  bar->setBarTintColor(kNavy);
  bar->setTintColor(kLightTint);
  bar->setItems({std::make_shared<ui::NavigationItem>("Below"), top});
  bar->layoutIfNeeded();
  return bar;
}

TEST(BarImages, ButtonImagesAndTheBackArrowAreLightOnANavyBar) {
  struct Case {
    const char* name;
    graphics::ImageRenderingMode mode;
    bool light;  // drawn in the light tint, else in its own navy
  };
  for (const Case& c : {Case{"automatic image: a template", graphics::ImageRenderingMode::automatic, true},
                        Case{"original asked for", graphics::ImageRenderingMode::alwaysOriginal, false}}) {
    SCOPED_TRACE(c.name);
    auto top = std::make_shared<ui::NavigationItem>("Top");
    top->setRightBarButtonItem(ui::BarButtonItem::withImage(navySquare(c.mode)));
    auto bar = navyBar(top);
    const QImage image = display::Renderer().render(*bar, {320, int(ui::NavigationBar::height)});
    ASSERT_EQ(bar->rightItemViews().size(), 1u);
    const auto& button = bar->rightItemViews().front();
    const int light = brightest(image, button->convertRect(button->bounds(), bar.get()));
    if (c.light) {
      EXPECT_GT(light, 200) << "the image must show in the light tint";
    } else {
      EXPECT_LT(light, 80) << "an original image keeps its colours";
    }
  }

  // The back button's arrow (no left items on the top item) is light too.
  auto bar = navyBar(std::make_shared<ui::NavigationItem>("Top"));
  ASSERT_FALSE(bar->backButton()->isHidden());
  const QImage image = display::Renderer().render(*bar, {320, int(ui::NavigationBar::height)});
  const auto& arrow = bar->backButton()->imageView();
  ASSERT_TRUE(arrow && arrow->image());
  EXPECT_GT(brightest(image, arrow->convertRect(arrow->bounds(), bar.get())), 200);
}

}  // namespace
