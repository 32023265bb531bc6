/*
 * Builds small trees of views, paints them into images with the display renderer and reads single
 * pixels back to check where each colour landed. Most of the tests go through render(), which
 * hands back a new image; those on partial paints, clearing and covered regions give the renderer
 * a painter of their own. Frames are in points, so a sampled pixel is the point times the scale of
 * the render. Drawers are registered on the Renderer class rather than on an instance, so a test
 * that registers one for Badge removes it again before it ends. The animation test also moves the
 * main queue's virtual clock by hand instead of waiting.
 */
#include "platform/display/Renderer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AffineTransform.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRectF>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

// The call is what counts: it runs while the globals are initialised, ahead of the test bodies,
// and the stored value is never read, hence the attribute.
[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// The frame is in the space of the superview the result is added to, so nested calls add up: a
// child at (20, 30) in a panel at (10, 10) starts at (30, 40) in the root.
ui::ViewPtr coloured(const Rect& frame, Color color) {
  auto view = ui::View::make(frame);
  view->setBackgroundColor(color);
  return view;
}

// The red square covers 30..50 by 40..60 in the root. The samples sit one point inside its first
// and last corners and one point past the last, so an offset of two points either way fails.
TEST(Renderer, SubviewsArePlacedInTheirSuperviewsBoundsSpace) {
  auto root = coloured({{0, 0}, {100, 100}}, kBlue);
  auto panel = coloured({{10, 10}, {60, 60}}, kWhite);
  panel->addSubview(coloured({{20, 30}, {20, 20}}, kRed));
  root->addSubview(panel);

  const QImage image = display::Renderer().render(*root, {100, 100});
  ASSERT_EQ(image.size(), QSize(100, 100));
  EXPECT_TRUE(pixelNear(image, 5, 5, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 15, 15, kWhitePixel));
  EXPECT_TRUE(pixelNear(image, 31, 41, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 49, 59, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 51, 61, kWhitePixel));
  EXPECT_TRUE(pixelNear(image, 90, 90, kBluePixel));

  // A bounds origin scrolls the content: the square moves up and left by it.
  panel->setBounds({{10, 20}, {60, 60}});
  // The square's origin becomes (20, 30) - (10, 20) + (10, 10) = (20, 20) in the root, so it now
  // covers 20..40. The panel's own frame stays put, which is why (45, 45) is still white.
  const QImage scrolled = display::Renderer().render(*root, {100, 100});
  EXPECT_TRUE(pixelNear(scrolled, 21, 21, kRedPixel));
  EXPECT_TRUE(pixelNear(scrolled, 39, 39, kRedPixel));
  EXPECT_TRUE(pixelNear(scrolled, 45, 45, kWhitePixel));
  saveSnapshot(*root, {100, 100}, "renderer-nested");
}

TEST(Renderer, RendersAtTheScreenScale) {
  auto root = coloured({{0, 0}, {50, 40}}, kBlue);
  root->addSubview(coloured({{10, 10}, {10, 10}}, kRed));
  // Sizes and frames stay in points and the third argument multiplies them: the square at 10..20
  // points fills pixels 30..60, so 58 is inside it and 61 is not.
  const QImage image = display::Renderer().render(*root, {50, 40}, 3);
  ASSERT_EQ(image.size(), QSize(150, 120));
  EXPECT_TRUE(pixelNear(image, 31, 31, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 58, 58, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 61, 61, kBluePixel));
  // A size with no width gives a null image, which callers can test for, instead of a failure.
  EXPECT_TRUE(display::Renderer().render(*root, {0, 40}).isNull());
}

TEST(Renderer, AlphaMultipliesDownTheTree) {
  struct Case {
    const char* name;
    double parentAlpha;
    double childAlpha;
    int expectedGreenAndBlue;  // red over white: the white that shows through
  };
  // The expected value is 255 * (1 - parent * child): for two halves 255 * 0.75 = 191.25, read as
  // 191, and for a single half 127.5, read as 128. Red stays at 255 throughout, since both the
  // square and the white under it have it in full.
  const Case cases[] = {
      {"opaque", 1, 1, 0},
      {"half parent", 0.5, 1, 128},
      {"half child", 1, 0.5, 128},
      {"half of half", 0.5, 0.5, 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = coloured({{0, 0}, {40, 40}}, kWhite);
    auto parent = ui::View::make({{0, 0}, {40, 40}});  // clear: only its alpha matters
    parent->setAlpha(c.parentAlpha);
    auto child = coloured({{10, 10}, {20, 20}}, kRed);
    child->setAlpha(c.childAlpha);
    parent->addSubview(child);
    root->addSubview(parent);
    const QImage image = display::Renderer().render(*root, {40, 40});
    const int shown = c.expectedGreenAndBlue;
    EXPECT_TRUE(pixelNear(image, 20, 20, {255, shown, shown, 255}));
    // Only the clear parent lies over the root here, so its alpha must leave the white as it was.
    EXPECT_TRUE(pixelNear(image, 5, 5, kWhitePixel));
  }
}

// The sampled point (25, 25) lies in the green subview, at 20..30, and outside the red parent, at
// 0..20. White there therefore shows that the subview went with its parent, not merely that the
// parent was left out.
TEST(Renderer, HiddenAndTransparentViewsAreSkippedWithTheirSubviews) {
  struct Case {
    const char* name;
    bool hidden;
    double alpha;
    Rgba expected;
  };
  const Case cases[] = {
      {"shown", false, 1, kGreenPixel},
      {"hidden", true, 1, kWhitePixel},
      {"alpha zero", false, 0, kWhitePixel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = coloured({{0, 0}, {40, 40}}, kWhite);
    auto parent = coloured({{0, 0}, {20, 20}}, kRed);
    parent->setHidden(c.hidden);
    parent->setAlpha(c.alpha);
    parent->addSubview(coloured({{20, 20}, {10, 10}}, kGreen));  // outside the parent, not clipped
    root->addSubview(parent);
    const QImage image = display::Renderer().render(*root, {40, 40});
    EXPECT_TRUE(pixelNear(image, 25, 25, c.expected));
  }

  // The root follows the same rule: when it is hidden the image still has its size, but its pixels
  // stay clear.
  auto hiddenRoot = coloured({{0, 0}, {10, 10}}, kRed);
  hiddenRoot->setHidden(true);
  EXPECT_TRUE(pixelNear(display::Renderer().render(*hiddenRoot, {10, 10}), 5, 5, kClearPixel));
}

// The subview covers 20..60 in the root and its parent 10..30. So (25, 25) is in both, (15, 15) in
// the parent alone, and (45, 45) in the part of the subview that the clip has to cut.
TEST(Renderer, ClippingCutsSubviewsToTheBounds) {
  for (const bool clips : {false, true}) {
    SCOPED_TRACE(clips ? "clips" : "does not clip");
    auto root = coloured({{0, 0}, {60, 60}}, kWhite);
    auto parent = coloured({{10, 10}, {20, 20}}, kBlue);
    parent->setClipsToBounds(clips);
    parent->addSubview(coloured({{10, 10}, {40, 40}}, kGreen));
    root->addSubview(parent);
    const QImage image = display::Renderer().render(*root, {60, 60});
    EXPECT_TRUE(pixelNear(image, 25, 25, kGreenPixel));
    EXPECT_TRUE(pixelNear(image, 45, 45, clips ? kWhitePixel : kGreenPixel));
    EXPECT_TRUE(pixelNear(image, 15, 15, kBluePixel));
  }
}

TEST(Renderer, CornerRadiusRoundsTheBackgroundAndTheClip) {
  auto root = coloured({{0, 0}, {60, 60}}, kWhite);
  // A radius of 20 on a 40-point square makes a circle around (30, 30). The point (12, 12) is
  // about 25 from that centre and so outside, while (30, 12) is 18 away and inside.
  auto round = coloured({{10, 10}, {40, 40}}, kBlue);
  round->setCornerRadius(20);
  root->addSubview(round);
  // This view has no background, so its rounding can show only through the clip. Its red subview
  // is a full square that would cover the corners if the clip were a plain rectangle.
  auto clipped = ui::View::make({{0, 0}, {40, 40}});
  clipped->setCornerRadius(20);
  clipped->setClipsToBounds(true);
  clipped->addSubview(coloured({{0, 0}, {40, 40}}, kRed));
  round->addSubview(clipped);

  const QImage image = display::Renderer().render(*root, {60, 60});
  EXPECT_TRUE(pixelNear(image, 12, 12, kWhitePixel));  // outside both rounded corners
  EXPECT_TRUE(pixelNear(image, 47, 47, kWhitePixel));
  EXPECT_TRUE(pixelNear(image, 30, 30, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 30, 12, kRedPixel));  // the middle of an edge stays
  saveSnapshot(*root, {60, 60}, "renderer-corners");
}

TEST(Renderer, TransformsTurnTheViewAboutItsAnchorPoint) {
  struct Case {
    const char* name;
    ui::AffineTransform transform;
    // A fraction of the bar's size: (0.5, 0.5) is its middle and (0, 0.5) the middle of its left
    // edge.
    Point anchor;
    std::vector<Point> covered;
    std::vector<Point> uncovered;
  };
  // A 40x10 bar whose anchor point sits at (50, 50).
  const Case cases[] = {
      {"none", {}, {0.5, 0.5}, {{32, 50}, {68, 50}}, {{50, 40}, {50, 60}}},
      {"quarter turn",
       ui::AffineTransform::makeRotation(std::numbers::pi / 2),
       {0.5, 0.5},
       {{50, 50}, {50, 33}, {50, 67}},
       {{33, 50}, {67, 50}}},
      {"doubled",
       ui::AffineTransform::makeScale(2, 2),
       {0.5, 0.5},
       {{12, 50}, {88, 50}, {50, 42}},
       {{8, 50}, {50, 38}}},
      {"moved", ui::AffineTransform::makeTranslation(0, 20), {0.5, 0.5}, {{50, 70}}, {{50, 50}}},
      {"quarter turn about the left end",
       ui::AffineTransform::makeRotation(std::numbers::pi / 2),
       {0, 0.5},
       {{50, 52}, {50, 88}},
       {{50, 45}, {70, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = coloured({{0, 0}, {100, 100}}, kWhite);
    auto bar = coloured({{0, 0}, {40, 10}}, kRed);
    // The center says where the anchor point lies in the superview, and the transform turns about
    // that point. With the anchor at the left end the untransformed bar would span x 50..90; a
    // quarter turn swings it down to y 50..90, so (50, 88) is red and (50, 45) is not. About the
    // middle, the same turn covers y 30..70.
    bar->setAnchorPoint(c.anchor);
    bar->setCenter({50, 50});
    bar->setTransform(c.transform);
    root->addSubview(bar);
    const QImage image = display::Renderer().render(*root, {100, 100});
    for (const Point& p : c.covered) EXPECT_TRUE(pixelNear(image, int(p.x), int(p.y), kRedPixel));
    for (const Point& p : c.uncovered) EXPECT_TRUE(pixelNear(image, int(p.x), int(p.y), kWhitePixel));
  }
}

TEST(Renderer, ImageViewsScaleTheirImageToFill) {
  // 2x2 pixels: red, green / blue, white.
  const std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  // The last argument is the length of one row in bytes: 2 pixels of 4 bytes each.
  auto image = graphics::Image::fromRGBA(2, 2, rgba, 8);
  ASSERT_TRUE(image);
  auto root = coloured({{0, 0}, {60, 60}}, kWhite);
  auto imageView = std::make_shared<ui::ImageView>();
  imageView->setFrame({{10, 10}, {40, 40}});
  imageView->setImage(*image);
  root->addSubview(imageView);
  auto empty = std::make_shared<ui::ImageView>();  // no image: nothing drawn, no failure
  empty->setFrame({{0, 0}, {10, 10}});
  root->addSubview(empty);

  const QImage rendered = display::Renderer().render(*root, {60, 60});
  // Each source pixel grows to 20 by 20 points, with the seams at 30. The samples keep near the
  // outer corners, away from the seams where scaling may blend neighbours, and the tolerance of 8
  // allows for what blending is left.
  EXPECT_TRUE(pixelNear(rendered, 12, 12, kRedPixel, 8));
  EXPECT_TRUE(pixelNear(rendered, 47, 12, kGreenPixel, 8));
  EXPECT_TRUE(pixelNear(rendered, 12, 47, kBluePixel, 8));
  EXPECT_TRUE(pixelNear(rendered, 47, 47, kWhitePixel, 8));
  EXPECT_TRUE(pixelNear(rendered, 5, 5, kWhitePixel));
  saveSnapshot(*root, {60, 60}, "renderer-image-view");
}

// A view with a drawer of its own. Several tests share this type, so a drawer left registered by
// one would paint in the next.
class Badge : public ui::View {
 public:
  // The type a drawer is looked up by. Returning Badge itself is what lets a drawer registered
  // under typeid(Badge) find these views.
  std::type_index contentType() const override { return typeid(Badge); }
};
// Leaves contentType() as it inherits it, so it is painted by the drawer for image views without a
// registration of its own.
class Thumbnail : public ui::ImageView {};

TEST(Renderer, RegisteredDrawersPaintContentBetweenBackgroundAndSubviews) {
  display::Renderer::registerDrawer(typeid(Badge), [](ui::View& view, QPainter& painter, display::TextShapes&) {
    // Fills the bounds' left half: the drawer works in bounds space.
    const graphics::Rect& b = view.bounds();
    painter.fillRect(QRectF(b.origin.x, b.origin.y, b.size.width / 2, b.size.height), Qt::green);
  });
  auto root = coloured({{0, 0}, {60, 60}}, kWhite);
  auto badge = std::make_shared<Badge>();
  badge->setFrame({{0, 0}, {40, 40}});
  badge->setBackgroundColor(kBlue);
  // An origin away from zero shows whether the drawer gets a painter in bounds space: filling from
  // (0, 0) would miss the view altogether. The cover at y 130 lands at 30 in the root.
  badge->setBounds({{100, 100}, {40, 40}});
  auto cover = coloured({{100, 130}, {40, 10}}, kRed);
  badge->addSubview(cover);
  root->addSubview(badge);
  auto thumbnail = std::make_shared<Thumbnail>();
  thumbnail->setFrame({{45, 45}, {10, 10}});
  thumbnail->setImage(graphics::Image::solid({1, 1}, kRed, true));
  root->addSubview(thumbnail);

  const QImage image = display::Renderer().render(*root, {60, 60});
  // Three samples fix the order of painting. Green over the blue at (5, 5) puts the drawer after
  // the background, blue at (35, 5) is the half the drawer left alone, and red at (5, 35), inside
  // the half it filled, puts the subviews last.
  EXPECT_TRUE(pixelNear(image, 5, 5, kGreenPixel));
  EXPECT_TRUE(pixelNear(image, 35, 5, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 5, 35, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 50, 50, kRedPixel));  // a subclass draws as an ImageView
  // Painting settles the need for display, for a view with a drawer and for a plain subview alike.
  EXPECT_FALSE(badge->needsDisplay());
  EXPECT_FALSE(cover->needsDisplay());

  // A null drawer takes the registration away. The next render shows the bare blue background
  // where the drawer had painted green.
  display::Renderer::registerDrawer(typeid(Badge), nullptr);
  EXPECT_TRUE(pixelNear(display::Renderer().render(*root, {60, 60}), 5, 5, kBluePixel));
}

TEST(Renderer, RendersToAPngFile) {
  auto root = coloured({{0, 0}, {30, 20}}, kBlue);
  root->addSubview(coloured({{0, 0}, {10, 10}}, kRed));
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "display-tests";
  std::filesystem::create_directories(folder);
  // The process id keeps test processes that run at the same time from writing over each other's
  // file in the shared folder.
  const std::filesystem::path file = folder / ("render-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(display::renderToPng(*root, {30, 20}, 2, file));
  auto decoded = graphics::Image::load(file);
  // Removed ahead of the check on the decoded image: a failed ASSERT returns at once and would
  // leave the file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelSize(), (Size{60, 40}));

  // The folder "missing" is not created here, so the file cannot be written, and the failure has
  // to come back as false.
  EXPECT_FALSE(display::renderToPng(*root, {30, 20}, 2, folder / "missing" / "render.png"));
}

}  // namespace

TEST(Renderer, PaintsAnimatedViewsWhereTheyAreShownAndImagesByContentMode) {
  // With the virtual clock, time moves when advance() is called, so the animation can be stopped
  // at an exact moment however slowly the test runs.
  dispatch::main().useVirtualClock();
  auto root = coloured({{0, 0}, {60, 60}}, kWhite);
  auto moving = coloured({{0, 0}, {10, 10}}, kRed);
  root->addSubview(moving);
  // A 2:1 image fitted into a square leaves bands above and below it.
  auto fitted = std::make_shared<ui::ImageView>(Rect{{30, 30}, {20, 20}});
  // Fitted into 20 by 20 points, the 2:1 picture becomes 20 by 10 and covers y 35..45. The samples
  // at y 33 and 47 fall in the bands and the one at 40 in the picture.
  fitted->setImage(graphics::Image::solid({2, 1}, kBlue, true));
  fitted->setContentMode(ui::ContentMode::scaleAspectFit);
  root->addSubview(fitted);

  // The block sets the final frame and colour at once; the renderer has to paint the values in
  // between. Half-way along a linear curve the square covers x 20..30, and its colour is the mean
  // of red and green, about (128, 128, 0).
  ui::View::animate(1.0, {.curve = ui::AnimationCurve::linear}, [&] {
    moving->setFrame({{40, 0}, {10, 10}});
    moving->setBackgroundColor(kGreen);
  });
  dispatch::main().advance(0.5);
  const QImage half = display::Renderer().render(*root, {60, 60});
  EXPECT_TRUE(pixelNear(half, 25, 5, {128, 128, 0, 255}, 3));  // half-way, half-way between the colours
  // The view's own frame already starts at x 40 by now. White here shows that the paint follows
  // the animated position and not the frame that was set.
  EXPECT_TRUE(pixelNear(half, 45, 5, kWhitePixel));
  EXPECT_TRUE(pixelNear(half, 40, 40, kBluePixel));
  EXPECT_TRUE(pixelNear(half, 40, 33, kWhitePixel));
  EXPECT_TRUE(pixelNear(half, 40, 47, kWhitePixel));

  // In total 1.1 seconds have passed, beyond the duration of 1. Running the queue until it is idle
  // then lets work still due at the end take place before the last picture.
  dispatch::main().advance(0.6);
  dispatch::main().runUntilIdle();
  const QImage end = display::Renderer().render(*root, {60, 60});
  EXPECT_TRUE(pixelNear(end, 45, 5, kGreenPixel));
  EXPECT_TRUE(pixelNear(end, 25, 5, kWhitePixel));
}

namespace {

// Records the calls of the draw() hook and the rectangle last passed in, and paints nothing.
class DrawCounter : public ui::View {
 public:
  void draw(const graphics::Rect& rect) override {
    ++draws;
    lastRect = rect;
  }
  int draws = 0;
  graphics::Rect lastRect;
};

TEST(Renderer, TellsEachPaintedViewBeforeItsContent) {
  auto root = coloured({{0, 0}, {40, 40}}, kWhite);
  auto shown = std::make_shared<DrawCounter>();
  shown->setFrame({{0, 0}, {20, 10}});
  auto hidden = std::make_shared<DrawCounter>();
  hidden->setHidden(true);
  root->addSubview(shown);
  root->addSubview(hidden);
  // Nothing changes between the two renders, yet the count must reach 2: the hook runs on each
  // paint, not just when the view needs display.
  display::Renderer().render(*root, {40, 40});
  display::Renderer().render(*root, {40, 40});
  EXPECT_EQ(shown->draws, 2);
  EXPECT_EQ(shown->lastRect, (Rect{{0, 0}, {20, 10}}));
  EXPECT_EQ(hidden->draws, 0);
}

// A paint limited to a part of the window shows there exactly what a whole paint shows (shadows,
// borders, rounded corners, clips, transforms and drawers reaching into it from outside), and
// leaves out only what cannot reach it; every view is still told it was painted.
TEST(Renderer, APaintOfAPartShowsWhatAWholePaintShowsThere) {
  int clippedDraws = 0;
  display::Renderer::registerDrawer(
      typeid(Badge), [&clippedDraws](ui::View& view, QPainter& painter, display::TextShapes&) {
        // The tag tells the two Badge views apart. Only the one inside the clipping view is
        // counted, since the other is expected to paint in some of the areas.
        if (view.tag() == 1) ++clippedDraws;
        // Spills out of the bounds to the right, as a label's long text may.
        const graphics::Rect& b = view.bounds();
        painter.fillRect(QRectF(b.origin.x, b.origin.y, b.size.width * 3, b.size.height), Qt::green);
      });
  auto root = coloured({{0, 0}, {120, 100}}, kWhite);
  auto shadowed = coloured({{10, 10}, {30, 30}}, kBlue);
  shadowed->setShadowOpacity(1);
  shadowed->setShadowRadius(6);
  shadowed->setShadowOffset({4, 4});
  shadowed->setCornerRadius(5);
  shadowed->setBorderWidth(2);
  shadowed->setBorderColor({1, 0, 0, 1});
  root->addSubview(shadowed);
  // The frame ends at x 20, but the drawer fills three widths, up to x 60. The area starting at
  // (40, 55) lies wholly outside the frame and still has to show that green, so views cannot be
  // left out by their frames alone.
  auto spilling = std::make_shared<Badge>();
  spilling->setFrame({{0, 60}, {20, 10}});
  root->addSubview(spilling);
  auto turned = coloured({{60, 50}, {40, 20}}, kRed);
  turned->setTransform(ui::AffineTransform::makeRotation(std::numbers::pi / 5));
  root->addSubview(turned);
  // Covers 90..115 by 5..30, which none of the areas below touch. The Badge in it would spill to
  // the right, but the clip holds it in, so its drawer must not run for any of them.
  auto clipping = coloured({{90, 5}, {25, 25}}, kGreen);
  clipping->setClipsToBounds(true);
  auto clipped = std::make_shared<Badge>();
  clipped->setTag(1);
  clipped->setFrame({{5, 5}, {10, 10}});
  clipping->addSubview(clipped);
  root->addSubview(clipping);
  // Rounded and clipping, its content reaching past every edge: parts inside its rounded shape, on
  // its corner and next to it.
  auto rounded = coloured({{10, 72}, {40, 24}}, kBlue);
  rounded->setCornerRadius(8);
  rounded->setClipsToBounds(true);
  rounded->addSubview(coloured({{-5, -5}, {50, 34}}, kRed));
  root->addSubview(rounded);

  const QImage whole = display::Renderer().render(*root, {120, 100}, 2);
  // The areas are in points, and they take in the shadow and border, the spilled fill beside the
  // turned view, a strip along the left edge, the bottom right, and the inside and the corner of
  // the rounded view.
  for (const QRect& area : {QRect(38, 38, 12, 12), QRect(40, 55, 30, 20), QRect(0, 0, 8, 100), QRect(60, 80, 60, 20),
                            QRect(20, 78, 10, 10), QRect(8, 70, 8, 8), QRect(11, 73, 4, 4)}) {
    // Packs the area's origin into one number for the failure message: (40, 55) reads as 40055.
    SCOPED_TRACE(area.x() * 1000 + area.y());
    QImage part(whole.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    // Set back for each area, so that neither the whole paint nor an earlier area counts towards
    // this one.
    clippedDraws = 0;
    {
      QPainter painter(&part);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(2, 2);
      // Unclipped: whatever is left out shows as a difference inside the area.
      display::Renderer().paint(*root, painter, QRectF(area));
    }
    int differing = 0;
    // QRect's bottom() and right() are the last row and column inside it, not the ones past it. At
    // scale 2 the last device row is therefore bottom * 2 + 1: for 12 points from y 38, rows 76 to
    // 99. The comparison is exact, with no tolerance.
    for (int y = area.top() * 2; y <= area.bottom() * 2 + 1; ++y) {
      for (int x = area.left() * 2; x <= area.right() * 2 + 1; ++x) {
        if (part.pixel(x, y) != whole.pixel(x, y)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(clippedDraws, 0) << "a drawer shut out by its clip ran";
    EXPECT_FALSE(clipped->needsDisplay());
  }
  // The drawer refers to the local counter, so it has to be gone before this function returns. The
  // checks above are EXPECTs, which carry on after a failure; an ASSERT would return early and
  // skip this.
  display::Renderer::registerDrawer(typeid(Badge), nullptr);
}

}  // namespace

namespace {

// What covers a view: the views painted after it where they draw or take touches, cut by the
// clips of its ancestors; nothing before it counts, neither its siblings nor their subviews.
TEST(Renderer, TheRegionAboveAViewIsWhatIsPaintedAfterIt) {
  auto root = coloured({{0, 0}, {200, 200}}, kBlue);
  auto before = coloured({{0, 0}, {200, 40}}, kWhite);
  before->addSubview(coloured({{0, 0}, {20, 20}}, kRed));
  root->addSubview(before);
  auto container = ui::View::make({{0, 0}, {150, 150}});
  container->setClipsToBounds(true);
  root->addSubview(container);
  container->addSubview(coloured({{0, 50}, {30, 30}}, kRed));  // under the target
  // Has no background, and need not have one: the question is what lies above the view, whatever
  // it draws itself.
  auto target = ui::View::make({{20, 20}, {100, 100}});
  target->addSubview(coloured({{10, 10}, {10, 10}}, kGreen));  // its own
  container->addSubview(target);
  container->addSubview(coloured({{100, 100}, {100, 100}}, kRed));  // cut to 100..150 by the clip
  auto hidden = coloured({{0, 0}, {200, 200}}, kRed);
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto clear = ui::View::make({{160, 0}, {40, 40}});  // neither draws nor takes touches
  clear->setUserInteractionEnabled(false);
  root->addSubview(clear);
  root->addSubview(ui::View::make({{160, 160}, {40, 40}}));  // takes touches

  // The image just gives the painter a device; its pixels are never read. As the painter is not
  // scaled, the region comes back in the same numbers as the root's points.
  QImage scratch(200, 200, QImage::Format_Alpha8);
  QPainter painter(&scratch);
  const QRegion region = display::Renderer().regionAbove(*root, *target, painter);
  // Adding regions unites them. The second square is nowhere near the target, which ends at 120,
  // so the result is everything painted later and not just the part that overlaps the target.
  EXPECT_EQ(region, QRegion(100, 100, 50, 50) + QRegion(160, 160, 40, 40))
      << "bounding " << region.boundingRect().x() << "," << region.boundingRect().y() << " "
      << region.boundingRect().width() << "x" << region.boundingRect().height();
}

}  // namespace

namespace {

// Scenes of a red root or a root with no background, 100 x 60 points, at a scale that puts view
// edges between device pixels, and large enough for a fill worth sparing.
constexpr graphics::Size kScene{100, 60};
// A scene measures 250 by 150 device pixels. The image sizes in the test and the opaque regions in
// the cases are worked out from this number and have to change with it.
constexpr double kSceneScale = 2.5;

// Holds one scene twice: as views, and as plain painter calls that reach the same picture without
// the renderer. The region says which pixels a clear may leave alone, and an empty one means that
// nothing may be left.
struct CoverCase {
  const char* name;
  bool rootFilled;  // red, or no background, for the picture
  // Runs once for each root made, so it has to add new views every time and keep none of them.
  std::function<void(ui::View& root)> build;
  // The same picture drawn with plain fills, on a painter scaled to the scene.
  std::function<void(QPainter& painter)> draw;
  // The device pixels opaque views paint over: all that a clear may leave.
  QRegion opaque;
};

std::vector<CoverCase> coverCases() {
  // The functions in the cases run after this one has returned, so those that use these locals
  // capture them by value.
  const QColor red(255, 0, 0);
  const QColor blue(0, 0, 255);
  // At 2.5: 0.3 -> 0.75, 99.7 -> 249.25, 59.7 -> 149.25: pixels 1..248 and 1..148 lie wholly
  // inside.
  const QRectF nearlyAll(0.3, 0.3, 99.4, 59.4);
  // A pixel that the edge cuts through is left out: it mixes with what lies under it, so it still
  // has to be cleared and filled first.
  const QRect nearlyAllInside(1, 1, 248, 148);
  // Hands back the view just added, so that a case can go on to change its alpha, shape or
  // transform.
  auto blueOver = [](ui::View& root, const QRectF& r) {
    root.addSubview(coloured({{r.x(), r.y()}, {r.width(), r.height()}}, kBlue));
    return root.subviews().back();
  };
  return {
      {"opaque, edges inside pixels", true, [=](ui::View& root) { blueOver(root, nearlyAll); },
       [=](QPainter& p) { p.fillRect(nearlyAll, blue); }, nearlyAllInside},
      {"through a clear container that clips", false,
       [](ui::View& root) {
         // The subview covers 5..85 by 5..35 in the root, and the clip leaves 10..60 by 10..35. At
         // 2.5 that is 25..150 by 25..87.5, and since row 87 is only half covered, 62 whole rows
         // remain.
         auto container = ui::View::make({{10, 10}, {50, 40}});
         container->setClipsToBounds(true);
         container->addSubview(coloured({{-5, -5}, {80, 30}}, kBlue));
         root.addSubview(container);
       },
       [=](QPainter& p) {
         p.setClipRect(QRectF(10, 10, 50, 40));
         p.fillRect(QRectF(5, 5, 80, 30), blue);
       },
       QRect(25, 25, 125, 62)},
      {"scrolled container", false,
       [](ui::View& root) {
         auto container = ui::View::make({{0, 0}, {100, 60}});
         // The origin of 20 lifts the subview from y 20 to the top of the root, so it covers rows
         // 0 to 49 of the device.
         container->setBounds({{0, 20}, {100, 60}});
         container->addSubview(coloured({{0, 20}, {100, 20}}, kBlue));
         root.addSubview(container);
       },
       [=](QPainter& p) { p.fillRect(QRectF(0, 0, 100, 20), blue); }, QRect(0, 0, 250, 50)},
      {"inside a rounded container that clips", true,
       [=](ui::View& root) {
         auto container = ui::View::make({{nearlyAll.x(), nearlyAll.y()}, {nearlyAll.width(), nearlyAll.height()}});
         // The rounded clip cuts the corners off a subview that is itself square and opaque. No
         // part of it is then expected to count as painted over, not even the middle.
         container->setCornerRadius(10);
         container->setClipsToBounds(true);
         container->addSubview(coloured({{0, 0}, {nearlyAll.width(), nearlyAll.height()}}, kBlue));
         root.addSubview(container);
       },
       [=](QPainter& p) {
         QPainterPath path;
         path.addRoundedRect(nearlyAll, 10, 10);
         p.setClipPath(path);
         p.fillRect(nearlyAll, blue);
       },
       QRegion()},
      {"half transparent", true, [=](ui::View& root) { blueOver(root, nearlyAll)->setAlpha(0.5); },
       [=](QPainter& p) {
         // The red root shows through at half strength, so it has to be filled even though the
         // blue spans nearly the whole scene.
         p.setOpacity(0.5);
         p.fillRect(nearlyAll, blue);
       },
       QRegion()},
      {"translucent background", true,
       [=](ui::View& root) { blueOver(root, nearlyAll)->setBackgroundColor(Color{0, 0, 1, 0.5}); },
       [=](QPainter& p) { p.fillRect(nearlyAll, QColor::fromRgbF(0, 0, 1, 0.5)); }, QRegion()},
      {"rounded", true, [=](ui::View& root) { blueOver(root, nearlyAll)->setCornerRadius(10); },
       [=](QPainter& p) {
         QPainterPath path;
         path.addRoundedRect(nearlyAll, 10, 10);
         p.fillPath(path, blue);
       },
       QRegion()},
      {"turned", true,
       [=](ui::View& root) {
         // A quarter turn keeps the edges upright, yet a turned view is still expected to count
         // for nothing. The 99.4 by 59.4 rectangle stands on end and runs past the top and bottom
         // of the scene.
         blueOver(root, nearlyAll)->setTransform(ui::AffineTransform::makeRotation(std::numbers::pi / 2));
       },
       [=](QPainter& p) {
         // Views turn about their middle by default. Moving the origin there first, then turning
         // and filling a rectangle centred on it, gives the same result.
         p.translate(nearlyAll.center());
         p.rotate(90);
         p.fillRect(QRectF(-nearlyAll.width() / 2, -nearlyAll.height() / 2, nearlyAll.width(), nearlyAll.height()),
                    blue);
       },
       QRegion()},
      {"hidden", true, [=](ui::View& root) { blueOver(root, nearlyAll)->setHidden(true); }, [](QPainter&) {},
       QRegion()},
  };
}

// Makes a new tree on each call. The caller chooses the root's background, because the check of
// clearing wants a clear root even in cases whose picture has a red one.
std::shared_ptr<ui::View> sceneRoot(const CoverCase& c, bool filled) {
  auto root = filled ? coloured({{0, 0}, kScene}, kRed) : ui::View::make({{0, 0}, kScene});
  c.build(*root);
  return root;
}

// What opaque views paint over is neither cleared first nor filled by what lies under them, and the
// picture is the one that filling everything would give.
TEST(Renderer, WhatOpaqueViewsPaintOverIsNotFilledTwice) {
  for (const CoverCase& c : coverCases()) {
    SCOPED_TRACE(c.name);
    // A clear leaves the pixels the views will paint over as they were; over a root with no
    // background, those are what its subviews cover.
    QImage cleared(250, 150, QImage::Format_ARGB32_Premultiplied);
    // Green marks the pixels that were not touched, as neither the views nor the clear colour use
    // it.
    cleared.fill(QColor(0, 255, 0));
    {
      QPainter painter(&cleared);
      painter.scale(kSceneScale, kSceneScale);
      display::Renderer().clear(*sceneRoot(c, false), painter, Qt::transparent);
    }
    const QRegion& kept = c.opaque;
    int wrong = 0;
    for (int y = 0; y < cleared.height(); ++y) {
      for (int x = 0; x < cleared.width(); ++x) {
        // Works in both directions: a green pixel outside the region was missed by the clear, and
        // a clear pixel inside it was wiped for nothing.
        if (pixel(cleared, x, y) != (kept.contains(QPoint(x, y)) ? kGreenPixel : kClearPixel)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);

    QImage expected(250, 150, QImage::Format_ARGB32_Premultiplied);
    expected.fill(c.rootFilled ? QColor(255, 0, 0) : QColor(Qt::transparent));
    {
      QPainter painter(&expected);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(kSceneScale, kSceneScale);
      c.draw(painter);
    }
    // On a canvas holding an old picture, as a window's backing store does.
    QImage rendered(250, 150, QImage::Format_ARGB32_Premultiplied);
    // If the clear spares a pixel that the paint then fails to cover in full, the old green shows
    // through and the comparison catches it.
    rendered.fill(QColor(0, 255, 0));
    {
      const auto root = sceneRoot(c, c.rootFilled);
      QPainter painter(&rendered);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(kSceneScale, kSceneScale);
      const display::Renderer renderer;
      // Clearing comes first and uses the same tree and painter scale as the paint, since the
      // pixels it spares are the ones that very paint must cover.
      renderer.clear(*root, painter, Qt::transparent);
      renderer.paint(*root, painter);
    }
    int differing = 0;
    for (int y = 0; y < rendered.height(); ++y) {
      for (int x = 0; x < rendered.width(); ++x) {
        // One step of difference per channel is allowed for rounding, since the two pictures may
        // blend in different ways.
        if (!pixelNear(rendered, x, y, pixel(expected, x, y), 1)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// A view too faint to change a pixel is not drawn, but told that it was painted, as a view outside
// a painted part is.
TEST(Renderer, AViewTooFaintToShowIsToldButNotDrawn) {
  int draws = 0;
  display::Renderer::registerDrawer(typeid(Badge), [&draws](ui::View&, QPainter&, display::TextShapes&) { ++draws; });
  // The two values lie on either side of half a colour step, 0.5 / 255 or about 0.002. At 0.001
  // white changes by about a quarter of a step and stays 255; at 0.01 it loses 2.55 steps.
  for (const double alpha : {0.001, 0.01}) {
    SCOPED_TRACE(alpha);
    draws = 0;
    auto root = coloured({{0, 0}, {40, 40}}, kWhite);
    auto faint = std::make_shared<Badge>();
    faint->setFrame({{0, 0}, {40, 40}});
    faint->setAlpha(alpha);
    faint->setBackgroundColor(kBlue);
    auto inner = coloured({{10, 10}, {20, 20}}, kRed);
    faint->addSubview(inner);
    root->addSubview(faint);
    const QImage image = display::Renderer().render(*root, {40, 40});
    const bool shows = alpha > 0.5 / 255;
    EXPECT_EQ(draws, shows ? 1 : 0);
    EXPECT_EQ(pixel(image, 20, 20) != kWhitePixel, shows);
    EXPECT_EQ(pixel(image, 5, 5) != kWhitePixel, shows);
    // Holds for both alphas, and for the inner view as well, which is opaque itself and skipped
    // only because of its parent. A view left waiting for display would go on asking for a paint
    // that changes nothing.
    EXPECT_FALSE(faint->needsDisplay());
    EXPECT_FALSE(inner->needsDisplay());
  }
  // The drawer refers to the local count, so it must not outlive this test.
  display::Renderer::registerDrawer(typeid(Badge), nullptr);
}

}  // namespace
