#include "platform/display/TemplateImages.h"

#include "platform/display/Renderer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/QtImage.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Image;
using graphics::ImageRenderingMode;

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// 2x1 pixels: opaque red on the left, a clear pixel on the right.
Image halfRed() {
  const std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 0};
  return *Image::fromRGBA(2, 1, rgba, 8);
}

TEST(TemplateImages, ImageViewsFillATemplatesShapeWithTheirTint) {
  struct Case {
    std::string name;
    ImageRenderingMode mode;
    std::optional<Color> rootTint;
    std::optional<Color> ownTint;
    Rgba left;  // where the image is opaque; the clear half shows the white root
  };
  const Rgba defaultBlue{0, 122, 255, 255};
  const std::vector<Case> cases{
      {"own tint", ImageRenderingMode::alwaysTemplate, kBlue, kGreen, kGreenPixel},
      {"inherited tint", ImageRenderingMode::alwaysTemplate, kBlue, std::nullopt, kBluePixel},
      {"default tint", ImageRenderingMode::alwaysTemplate, std::nullopt, std::nullopt, defaultBlue},
      {"translucent tint over white",
       ImageRenderingMode::alwaysTemplate,
       std::nullopt,
       Color{0, 1, 0, 0.5},
       {128, 255, 128, 255}},
      {"original ignores the tint", ImageRenderingMode::alwaysOriginal, kBlue, kGreen, kRedPixel},
      {"automatic draws as it is", ImageRenderingMode::automatic, kBlue, kGreen, kRedPixel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = ui::View::make({{0, 0}, {40, 20}});
    root->setBackgroundColor(kWhite);
    root->setTintColor(c.rootTint);
    auto imageView = std::make_shared<ui::ImageView>(graphics::Rect{{0, 0}, {40, 20}});
    imageView->setImage(halfRed().withRenderingMode(c.mode));
    imageView->setTintColor(c.ownTint);
    root->addSubview(imageView);
    const QImage image = display::Renderer().render(*root, {40, 20});
    EXPECT_TRUE(pixelNear(image, 3, 10, c.left, 3));
    EXPECT_TRUE(pixelNear(image, 37, 10, kWhitePixel, 3));
  }
}

TEST(TemplateImages, AButtonsTemplateImageShowsTheButtonsTint) {
  auto root = ui::View::make({{0, 0}, {40, 20}});
  root->setBackgroundColor(kWhite);
  root->setTintColor(kRed);
  auto button = ui::Button::make(ui::ButtonType::system, {{0, 0}, {20, 20}});
  button->setImage(Image::solid({10, 10}, kBlue, false).withRenderingMode(ImageRenderingMode::alwaysTemplate),
                   ui::ControlState::normal);
  root->addSubview(button);
  root->layoutIfNeeded();

  EXPECT_TRUE(pixelNear(display::Renderer().render(*root, {40, 20}), 10, 10, kRedPixel));
  button->setTintColor(kGreen);
  const QImage image = display::Renderer().render(*root, {40, 20});
  EXPECT_TRUE(pixelNear(image, 10, 10, kGreenPixel));
  EXPECT_TRUE(pixelNear(image, 2, 2, kWhitePixel));  // outside the image, inside the button
  saveSnapshot(*root, {40, 20}, "template-image-button");
}

TEST(TemplateImages, ATintedPictureIsMadeOncePerPixelsAndColour) {
  const Image shape = halfRed().withRenderingMode(ImageRenderingMode::alwaysTemplate);
  const qint64 green = display::pictureToPaint(shape, kGreen).cacheKey();
  EXPECT_EQ(display::pictureToPaint(shape, kGreen).cacheKey(), green);
  // Another image sharing the pixels finds the same picture; another colour makes another.
  EXPECT_EQ(display::pictureToPaint(shape.withScale(2), kGreen).cacheKey(), green);
  const QImage& blue = display::pictureToPaint(shape, kBlue);
  EXPECT_NE(blue.cacheKey(), green);
  EXPECT_TRUE(pixelNear(blue, 0, 0, kBluePixel));
  EXPECT_TRUE(pixelNear(blue, 1, 0, kClearPixel));
  // Originals are painted as they are.
  const Image original = halfRed();
  EXPECT_EQ(&display::pictureToPaint(original, kGreen), &graphics::qtImage(original));
}

}  // namespace

namespace {

// 4x2 pixels: red on the left half, blue on the right.
Image redBlue() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::vector<uint8_t> px =
          x < 2 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 0, 255, 255};
      rgba.insert(rgba.end(), px.begin(), px.end());
    }
  }
  return *Image::fromRGBA(4, 2, rgba, 16);
}

TEST(ScaledPictures, APictureIsScaledOncePerPixelSize) {
  const Image picture = redBlue();
  const QImage& source = graphics::qtImage(picture);
  EXPECT_EQ(&display::pictureAtSize(picture, source, source.size()), &source) << "its own size is the picture itself";
  const qint64 large = display::pictureAtSize(picture, source, {80, 40}).cacheKey();
  EXPECT_EQ(display::pictureAtSize(picture, source, {80, 40}).cacheKey(), large);
  EXPECT_EQ(display::pictureAtSize(picture, source, {80, 40}).size(), QSize(80, 40));
  EXPECT_NE(display::pictureAtSize(picture, source, {40, 20}).cacheKey(), large);
}

// A source let go (a video's frame once the next one shows, a photo's page closed) is freed at
// once, whatever was made of it, and what was made of it goes with the next picture made; a
// picture whose source is still held stays for later paints. The same for tinted pictures.
TEST(ScaledPictures, APictureWhoseSourceIsGoneIsLetGo) {
  struct Case {
    const char* name;
    ImageRenderingMode mode;
    const QImage& (*made)(const Image&);
  };
  const auto scaled = [](const Image& image) -> const QImage& {
    return display::pictureAtSize(image, graphics::qtImage(image), {80, 40});
  };
  const auto tinted = [](const Image& image) -> const QImage& { return display::pictureToPaint(image, kGreen); };
  for (const Case c : {Case{"scaled", ImageRenderingMode::automatic, +scaled},
                       Case{"tinted", ImageRenderingMode::alwaysTemplate, +tinted}}) {
    SCOPED_TRACE(c.name);
    const Image held = redBlue().withRenderingMode(c.mode);
    const QImage heldMade = c.made(held);
    std::optional<Image> frame = redBlue().withRenderingMode(c.mode);
    const QImage framePixels = graphics::qtImage(*frame);
    const QImage frameMade = c.made(*frame);
    ASSERT_FALSE(frameMade.isDetached()) << "the cache keeps what it made of the frame while the frame lives";
    frame.reset();
    EXPECT_TRUE(framePixels.isDetached()) << "the gone frame's pixels are still held";
    c.made(redBlue().withRenderingMode(c.mode));
    EXPECT_TRUE(frameMade.isDetached()) << "what was made of the gone frame is still held";
    EXPECT_FALSE(heldMade.isDetached()) << "what was made of a held picture was let go";
    EXPECT_EQ(c.made(held).cacheKey(), heldMade.cacheKey());
  }
}

// Near its own size a picture is scaled on the painting thread, far from it by Qt's smooth
// scaling; either way it keeps its content where it was and its opacity.
TEST(ScaledPictures, EveryScaleKeepsTheContentInPlace) {
  const Image image = redBlue().scaledTo({320, 240});
  const QImage& source = graphics::qtImage(image);
  for (const QSize size : {QSize(328, 246), QSize(300, 200), QSize(32, 24), QSize(1280, 960)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    const QImage& scaled = display::pictureAtSize(image, source, size);
    ASSERT_EQ(scaled.size(), size);
    EXPECT_EQ(scaled.hasAlphaChannel(), source.hasAlphaChannel());
    const int y = size.height() / 2;
    EXPECT_EQ(QColor(scaled.pixel(size.width() / 8, y)), QColor(Qt::red));
    EXPECT_EQ(QColor(scaled.pixel(size.width() * 7 / 8, y)), QColor(Qt::blue));
  }
}

TEST(ScaledPictures, ScaledUprightTurnedAndClippedPicturesLandWhereTheyShould) {
  struct Case {
    const char* name;
    double scale;
    bool turned;
    double imageScale;
  };
  for (const Case c : {Case{"scale 1", 1, false, 1}, Case{"scale 2", 2, false, 1}, Case{"half turn", 2, true, 1},
                       Case{"a @2x picture at scale 2", 2, false, 2}, Case{"a @2x picture at scale 1", 1, false, 2}}) {
    SCOPED_TRACE(c.name);
    auto root = ui::View::make({{0, 0}, {60, 20}});
    root->setBackgroundColor(kWhite);
    // A tile narrower than the picture's aspect: aspect-fill overflows it left and right, and the
    // clipping tile cuts the overflow.
    auto tile = ui::View::make({{10, 0}, {20, 20}});
    tile->setClipsToBounds(true);
    root->addSubview(tile);
    auto imageView = std::make_shared<ui::ImageView>(graphics::Rect{{0, 0}, {20, 20}});
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setImage(redBlue().withScale(c.imageScale));
    if (c.turned) imageView->setTransform(ui::AffineTransform::makeRotation(M_PI));
    tile->addSubview(imageView);
    const QImage image = display::Renderer().render(*root, {60, 20}, c.scale);
    const auto at = [&](double x) { return int(x * c.scale); };
    const int y = at(10);
    EXPECT_TRUE(pixelNear(image, at(12), y, c.turned ? kBluePixel : kRedPixel, 8));
    EXPECT_TRUE(pixelNear(image, at(28), y, c.turned ? kRedPixel : kBluePixel, 8));
    EXPECT_TRUE(pixelNear(image, at(5), y, kWhitePixel, 3)) << "the overflow left of the tile is cut";
    EXPECT_TRUE(pixelNear(image, at(35), y, kWhitePixel, 3)) << "and right of it";
  }
}

}  // namespace
