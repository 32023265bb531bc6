#include "platform/display/Renderer.h"

#include "platform/display/QtConversions.h"
#include "platform/display/StandardDrawers.h"
#include "platform/display/TemplateImages.h"
#include "platform/ui/ImageView.h"

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace display {

namespace {

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  const double limit = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, std::min(radius, limit), std::min(radius, limit));
  return path;
}

// A 1-D running-sum box blur of `length` samples spaced `stride` apart, with a box of
// 2 * half + 1 samples; the samples past the ends count as 0 (the mask's clear margin).
void boxBlurLine(std::uint8_t* line, int length, int stride, int half, std::vector<int>& scratch) {
  scratch.assign(std::size_t(length), 0);
  for (int i = 0; i < length; ++i) scratch[std::size_t(i)] = line[std::ptrdiff_t(i) * stride];
  const int box = 2 * half + 1;
  int sum = 0;
  for (int i = 0; i <= std::min(half, length - 1); ++i) sum += scratch[std::size_t(i)];
  for (int i = 0; i < length; ++i) {
    line[std::ptrdiff_t(i) * stride] = std::uint8_t((sum + box / 2) / box);
    const int entering = i + half + 1;
    const int leaving = i - half;
    if (entering < length) sum += scratch[std::size_t(entering)];
    if (leaving >= 0) sum -= scratch[std::size_t(leaving)];
  }
}

// Three box passes each way come close to a Gaussian of deviation `sigma` pixels.
void blurMask(QImage& mask, double sigma) {
  const int half = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2)));
  std::vector<int> scratch;
  const int stride = int(mask.bytesPerLine());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < mask.height(); ++y) boxBlurLine(mask.scanLine(y), mask.width(), 1, half, scratch);
    for (int x = 0; x < mask.width(); ++x) boxBlurLine(mask.bits() + x, mask.height(), stride, half, scratch);
  }
}

struct ShadowKey {
  int width, height, cornerRadius, blur, scale;  // in 1/64 points (or 1/64 of the scale)
  QRgb color;
  friend bool operator==(const ShadowKey&, const ShadowKey&) = default;
};

struct ShadowKeyHash {
  std::size_t operator()(const ShadowKey& key) const {
    std::size_t hash = 0;
    for (const long long part : {(long long)key.width, (long long)key.height, (long long)key.cornerRadius,
                                 (long long)key.blur, (long long)key.scale, (long long)key.color}) {
      hash = hash * 1000003u ^ std::hash<long long>()(part);
    }
    return hash;
  }
};

// The blurred shape of a rounded rectangle at the origin, with a margin of `margin` points all
// round, made at `scale` pixels a point. Cells in a list share one size, so they share one picture:
// blurring is the expensive part of a frame.
const QImage& shadowPicture(QSizeF size, double cornerRadius, double blur, double margin, double scale,
                            const QColor& color) {
  static std::unordered_map<ShadowKey, QImage, ShadowKeyHash> cache;
  const auto fixed = [](double value) { return int(std::lround(value * 64)); };
  const ShadowKey key{fixed(size.width()), fixed(size.height()), fixed(cornerRadius),
                      fixed(blur),         fixed(scale),         color.rgba()};
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  if (cache.size() >= 64) cache.clear();

  const int width = std::max(1, int(std::ceil((size.width() + 2 * margin) * scale)));
  const int height = std::max(1, int(std::ceil((size.height() + 2 * margin) * scale)));
  QImage mask(width, height, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.fillPath(roundedPath(QRectF(QPointF(margin, margin), size), cornerRadius), Qt::black);
  }
  // The blur's extent is about two deviations.
  blurMask(mask, blur / 2 * scale);
  QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = mask.constScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int a = in[x] * color.alpha() / 255;
      out[x] = qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
    }
  }
  return cache.emplace(key, std::move(picture)).first->second;
}

void paintShadow(const ui::View& view, QPainter& painter, const QRectF& bounds, double cornerRadius) {
  if (view.clipsToBounds() || view.shadowOpacity() <= 0 || bounds.isEmpty()) return;
  QColor color = toQColor(view.shadowColor());
  color.setAlphaF(float(std::clamp(view.shadowColor().alpha * view.shadowOpacity(), 0.0, 1.0)));
  if (color.alpha() == 0) return;
  const QRectF shape = bounds.translated(view.shadowOffset().width, view.shadowOffset().height);
  const double blur = view.shadowRadius();
  if (blur < 0.05) {
    painter.fillPath(roundedPath(shape, cornerRadius), color);
    return;
  }
  // Pixels a point where the picture lands, so that the blur is as fine as the rest.
  const QTransform& world = painter.worldTransform();
  const double scale = std::clamp(std::sqrt(std::abs(world.determinant())), 0.25, 4.0);
  const double margin = std::ceil(blur * 1.5);
  if ((shape.width() + 2 * margin) * scale > 8192 || (shape.height() + 2 * margin) * scale > 8192) return;
  const QImage& picture = shadowPicture(shape.size(), cornerRadius, blur, margin, scale, color);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(shape.adjusted(-margin, -margin, margin, margin), picture);
  painter.restore();
}

// Qt's raster engine draws with the opacity in steps of 1/256, rounded: below half a step it
// draws nothing at all.
constexpr double kFaintest = 0.5 / 256;

// Whether a paint limited to `area` (world coordinates) may show what is drawn now within
// `rect` (the painter's coordinates; anywhere when none): it meets the area and the painter's clip.
bool mayShow(const QPainter& painter, const std::optional<QRectF>& rect, const QRectF& area) {
  const QTransform& world = painter.worldTransform();
  // A pixel's slack for antialiased edges.
  const auto widened = [&world](const QRectF& r) { return world.mapRect(r).adjusted(-1, -1, 1, 1); };
  QRectF reach = rect ? widened(*rect) & area : area;
  if (painter.hasClipping()) reach &= widened(painter.clipBoundingRect());
  return !reach.isEmpty();
}

// Whether `area` (world coordinates) lies wholly inside `bounds` (the painter's coordinates)
// rounded by `radius`, under a transform that only moves and scales. A paint limited to the area
// then shows the same under a clip to the plain rectangle, which unlike a rounded clip needs no
// mask made at each paint (a spinner's frames pass the rounded clips of all its ancestors).
bool insideRounded(const QPainter& painter, const QRectF& bounds, double radius, const QRectF& area) {
  const QTransform& world = painter.worldTransform();
  if (world.type() > QTransform::TxScale) return false;
  bool invertible = false;
  const QTransform inverse = world.inverted(&invertible);
  if (!invertible) return false;
  // A pixel's slack for antialiased edges, as in mayShow.
  const QRectF local = inverse.mapRect(area.adjusted(-1, -1, 1, 1));
  if (!bounds.contains(local)) return false;
  const double r = std::min({radius, bounds.width() / 2, bounds.height() / 2});
  // The rounded rectangle is convex: the area is inside when its four corners are.
  for (const QPointF& corner : {local.topLeft(), local.topRight(), local.bottomLeft(), local.bottomRight()}) {
    const double x = std::clamp(corner.x(), bounds.left() + r, bounds.right() - r);
    const double y = std::clamp(corner.y(), bounds.top() + r, bounds.bottom() - r);
    if (std::hypot(corner.x() - x, corner.y() - y) > r) return false;
  }
  return true;
}

// Where paintShadow's picture reaches.
QRectF shadowExtent(const ui::View& view, const QRectF& bounds) {
  const double margin = std::ceil(view.shadowRadius() * 1.5);
  return bounds.translated(view.shadowOffset().width, view.shadowOffset().height)
      .adjusted(-margin, -margin, margin, margin);
}

bool hasShadow(const ui::View& view) {
  return !view.clipsToBounds() && view.shadowOpacity() > 0;
}

// One device pixel's length in the painter's coordinates while it draws upright (moved and scaled
// only); none otherwise.
std::optional<double> devicePixel(const QPainter& painter) {
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale) return std::nullopt;
  const double scale = std::min(std::abs(device.m11()), std::abs(device.m22()));
  if (!(scale > 0 && std::isfinite(scale))) return std::nullopt;
  return 1 / scale;
}

// The width a view's border is drawn with. A line thinner than one device pixel is drawn one pixel
// wide: thinner, it would tint part of a pixel or, unsmoothed, none at all, by where it falls.
double shownBorderWidth(const ui::View& view, const QPainter& painter, const QRectF& bounds) {
  double width = view.borderWidth();
  if (!(width > 0)) return 0;
  if (const auto pixel = devicePixel(painter)) width = std::max(width, *pixel);
  return std::min(width, std::min(bounds.width(), bounds.height()) / 2);
}

// The device pixels a fill of `rect` (the painter's coordinates) is drawn on when it is thinner
// than one device pixel across: a 0.5 pt separator at scale 1 would otherwise tint half a pixel, or
// unsmoothed light none at all. The line keeps its length and becomes the one row (or column) of
// pixels under its middle, so it stays inside the view it separates. Between device pixels (a list
// at rest wherever its glide ended) the pixel under the middle may be one whose middle lies past
// the clip of the line's view (a cell): that pixel belongs to the neighbour, which clips the line
// away or paints over it, so the line moves to the nearest pixel whose middle is inside the clip.
// None when the rectangle is not that thin or the painter does not draw upright.
std::optional<QRect> hairlinePixels(const QPainter& painter, const QRectF& rect) {
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale) return std::nullopt;
  const QRectF pixels = device.mapRect(rect);
  // One device pixel thick counts too: between pixels, smoothed, it would tint two rows by halves.
  const auto thin = [](double length) { return length > 0 && length <= 1; };
  if (!thin(pixels.width()) && !thin(pixels.height())) return std::nullopt;
  if (!(pixels.width() > 0 && pixels.height() > 0)) return std::nullopt;
  const std::optional<QRectF> clip =
      painter.hasClipping() ? std::optional<QRectF>(device.mapRect(painter.clipBoundingRect())) : std::nullopt;
  // [first, last) pixels along one axis; `inside` is the clip's [from, to) along it.
  const auto span = [&thin](double from, double to, std::optional<std::pair<double, double>> inside) {
    if (thin(to - from)) {
      int middle = int(std::floor((from + to) / 2));
      // Only a line that lies in the clip at least in part: one wholly outside stays clipped away.
      if (inside && from < inside->second && to > inside->first) {
        const int first = int(std::ceil(inside->first - 0.5));
        const int last = int(std::ceil(inside->second - 0.5)) - 1;
        if (first <= last) middle = std::clamp(middle, first, last);
      }
      return std::pair<int, int>{middle, middle + 1};
    }
    const int first = int(std::lround(from));
    return std::pair<int, int>{first, std::max(first + 1, int(std::lround(to)))};
  };
  const auto along = [&clip](double from, double to) {
    return clip ? std::optional<std::pair<double, double>>({from, to}) : std::nullopt;
  };
  const auto [left, right] =
      span(pixels.left(), pixels.right(), clip ? along(clip->left(), clip->right()) : std::nullopt);
  const auto [top, bottom] =
      span(pixels.top(), pixels.bottom(), clip ? along(clip->top(), clip->bottom()) : std::nullopt);
  return QRect(left, top, right - left, bottom - top);
}

// Fills `pixels` (device pixels) with `color`, whatever the painter's transform and smoothing.
void fillPixels(QPainter& painter, const QRect& pixels, const QColor& color) {
  painter.save();
  // In device pixels, which the world transform leaves apart from a dense screen's pixel ratio.
  painter.setWorldTransform((painter.worldTransform().inverted() * painter.deviceTransform()).inverted());
  painter.fillRect(pixels, color);
  painter.restore();
}

void paintBorder(const ui::View& view, QPainter& painter, const QRectF& bounds, double cornerRadius) {
  const double width = shownBorderWidth(view, painter, bounds);
  if (!(width > 0) || view.borderColor().alpha <= 0) return;
  QPen pen(toQColor(view.borderColor()), width);
  pen.setJoinStyle(Qt::MiterJoin);
  const QRectF line = bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter.strokePath(roundedPath(line, std::max(cornerRadius - width / 2, 0.0)), pen);
}

void drawImageView(ui::View& view, QPainter& painter, TextShapes&) {
  const auto& image = static_cast<ui::ImageView&>(view).imageToDraw();
  if (!image || image->isNull()) return;
  const graphics::Rect target = ui::ImageView::imageRect(image->size(), view.bounds(), view.contentMode());
  const QImage& picture = pictureToPaint(*image, view.tintColor());
  const QTransform device = painter.deviceTransform();
  if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0) {
    // Upright: the picture is scaled once to the pixels it covers and then copied, not scaled
    // again on every paint.
    const QRectF covered = device.mapRect(toQRect(target));
    const QSize pixels(int(std::lround(covered.width())), int(std::lround(covered.height())));
    if (pixels.width() >= 1 && pixels.height() >= 1) {
      const QImage& scaled = pictureAtSize(*image, picture, pixels);
      painter.save();
      // Source and target in device pixels: neither the picture's own pixel ratio (a @2x asset)
      // nor the painter's (a window's on a dense screen, which Qt keeps apart from the world
      // transform and puts back after resetTransform) plays a part.
      const QTransform pixelRatio = painter.worldTransform().inverted() * device;
      painter.setWorldTransform(pixelRatio.inverted());
      painter.drawImage(QRect(QPoint(int(std::lround(covered.x())), int(std::lround(covered.y()))), pixels), scaled,
                        QRect(QPoint(0, 0), scaled.size()));
      painter.restore();
    }
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(toQRect(target), picture);
}

// Device pixels wholly inside `rect` (device coordinates): a fill of the rectangle, antialiased or
// not, gives them its colour alone.
QRect innerPixels(const QRectF& rect) {
  const int left = int(std::ceil(rect.left() - 1e-6));
  const int top = int(std::ceil(rect.top() - 1e-6));
  const int right = int(std::floor(rect.right() + 1e-6));
  const int bottom = int(std::floor(rect.bottom() + 1e-6));
  if (right <= left || bottom <= top) return {};
  return QRect(left, top, right - left, bottom - top);
}

// How many levels of subviews are looked through for opaque backgrounds: enough for a screen's
// content view under a container or two, little against the fill it may spare.
constexpr int kCoverDepth = 3;
// Fills of fewer device pixels are cheaper than looking for what covers them.
constexpr double kCoverWorthPixels = 128.0 * 128.0;

// Adds the device pixels that `view`'s subviews paint over with opaque backgrounds at full
// opacity, before anything else is drawn after `view`'s own background; `device` maps `view`'s
// bounds space to device pixels, with no rotation or shear. Views that move, fade, are transformed
// or are rounded are left out, as the painted picture of them may not be where their model says,
// and so are the subviews of one that clips to rounded corners.
void addOpaqueCover(const ui::View& view, const QTransform& device, int depth, QRegion& cover) {
  for (const auto& subview : view.subviews()) {
    const ui::View& sub = *subview;
    if (sub.isHidden() || sub.alpha() < 1 || sub.hasAnimations() || !sub.transform().isIdentity()) continue;
    const graphics::Rect& bounds = sub.bounds();
    const graphics::Point center = sub.center();
    const graphics::Point anchor = sub.anchorPoint();
    QTransform placed = device;
    placed.translate(center.x, center.y);
    placed.translate(-anchor.x * bounds.size.width - bounds.origin.x, -anchor.y * bounds.size.height - bounds.origin.y);
    const QRect inner = innerPixels(placed.mapRect(toQRect(bounds)));
    const auto& background = sub.backgroundColor();
    if (background && background->alpha >= 1 && sub.cornerRadius() <= 0) {
      // Its own background covers all that its subviews could.
      cover += inner;
      continue;
    }
    // A rounded clip cuts its subviews' corners away.
    if (depth <= 1 || (sub.clipsToBounds() && sub.cornerRadius() > 0)) continue;
    QRegion below;
    addOpaqueCover(sub, placed, depth - 1, below);
    if (sub.clipsToBounds()) below &= inner;
    cover += below;
  }
}

// Fills `bounds` (the painter's coordinates) except the device pixels in `cover`, as the fill of
// the whole would have drawn the rest.
void fillExcept(QPainter& painter, const QRectF& bounds, const QBrush& brush, const QRegion& cover) {
  const QTransform world = painter.worldTransform();
  const QTransform device = painter.deviceTransform();
  const QRegion rest = QRegion(device.mapRect(bounds).toAlignedRect()) - cover;
  if (rest.isEmpty()) return;
  painter.save();
  // In device pixels, which the world transform leaves apart from a dense screen's pixel ratio.
  painter.setWorldTransform((world.inverted() * device).inverted());
  painter.setClipRegion(rest, Qt::IntersectClip);
  painter.setWorldTransform(world);
  painter.fillRect(bounds, brush);
  painter.restore();
}

DrawerMap& drawers() {
  static DrawerMap registry = [] {
    DrawerMap standard{{std::type_index(typeid(ui::ImageView)), drawImageView}};
    addTextDrawers(standard);
    addControlDrawers(standard);
    return standard;
  }();
  return registry;
}

}  // namespace

void Renderer::registerDrawer(std::type_index type, Drawer drawer) {
  if (drawer) {
    drawers()[type] = std::move(drawer);
  } else {
    drawers().erase(type);
  }
}

void Renderer::paint(ui::View& root, QPainter& painter, std::optional<QRectF> area) const {
  if (root.isHidden() || root.alpha() <= 0) return;
  Walk walk;
  if (area) walk.area = painter.worldTransform().mapRect(*area);
  painter.save();
  // The root's bounds origin still scrolls its content.
  painter.translate(-root.bounds().origin.x, -root.bounds().origin.y);
  paintContent(root, painter, std::clamp(root.alpha(), 0.0, 1.0), root.bounds(), root.backgroundColor(), walk);
  painter.restore();
}

QRegion Renderer::paintAbove(ui::View& root, const ui::View& below, QPainter& painter,
                             std::optional<QRectF> area) const {
  return cover(root, below, painter, true, area);
}

QRegion Renderer::regionAbove(ui::View& root, const ui::View& below, QPainter& painter) const {
  return cover(root, below, painter, false, std::nullopt);
}

QRegion Renderer::cover(ui::View& root, const ui::View& below, QPainter& painter, bool draw,
                        std::optional<QRectF> area) const {
  if (root.isHidden() || root.alpha() <= 0) return {};
  Cover state{&below, false, draw, {}};
  Walk walk{&state, std::nullopt};
  if (area) walk.area = painter.worldTransform().mapRect(*area);
  painter.save();
  painter.translate(-root.bounds().origin.x, -root.bounds().origin.y);
  paintContent(root, painter, std::clamp(root.alpha(), 0.0, 1.0), root.bounds(), root.backgroundColor(), walk);
  painter.restore();
  return state.region;
}

void Renderer::Cover::add(const ui::View& view, const QPainter& painter, const QRectF& bounds, bool shows) {
  bool touchable = true;
  for (const ui::View* at = &view; touchable && at; at = at->superview().get()) {
    touchable = at->isUserInteractionEnabled();
  }
  if (!shows && !touchable) return;
  const QTransform& world = painter.worldTransform();
  QRect rect = world.mapRect(bounds).toAlignedRect();
  if (painter.hasClipping()) rect &= world.mapRect(painter.clipBoundingRect()).toAlignedRect();
  if (!rect.isEmpty()) region += rect;
}

QRegion Renderer::opaqueCover(const ui::View& view, const QPainter& painter, double opacity, const QRectF& bounds) {
  // Only subviews drawn at full opacity overwrite what lies under them.
  if (opacity < 1) return {};
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale) return {};
  const QRectF pixels = device.mapRect(bounds);
  if (pixels.width() * pixels.height() < kCoverWorthPixels) return {};
  QRegion cover;
  addOpaqueCover(view, device, kCoverDepth, cover);
  // A view that clips keeps its subviews' fills inside its bounds.
  if (view.clipsToBounds()) cover &= innerPixels(pixels);
  return cover;
}

QRegion Renderer::opaqueRegion(ui::View& root, const QPainter& painter) const {
  if (root.isHidden() || root.alpha() < 1) return {};
  QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale) return {};
  // As paint() places the root.
  device.translate(-root.bounds().origin.x, -root.bounds().origin.y);
  QRegion cover;
  const auto& background = root.backgroundColor();
  const QRect inner = innerPixels(device.mapRect(toQRect(root.bounds())));
  if (background && background->alpha >= 1 && root.cornerRadius() <= 0) return inner;
  if (root.clipsToBounds() && root.cornerRadius() > 0) return {};
  addOpaqueCover(root, device, kCoverDepth, cover);
  if (root.clipsToBounds()) cover &= inner;
  return cover;
}

void Renderer::clear(ui::View& root, QPainter& painter, const QColor& color) const {
  const QPaintDevice* canvas = painter.device();
  if (!canvas) return;
  const double ratio = canvas->devicePixelRatioF();
  const QRect pixels(0, 0, int(std::ceil(canvas->width() * ratio)), int(std::ceil(canvas->height() * ratio)));
  const QRegion rest = QRegion(pixels) - opaqueRegion(root, painter);
  if (rest.isEmpty()) return;
  painter.save();
  // In device pixels, which the world transform leaves apart from a dense screen's pixel ratio.
  painter.setWorldTransform((painter.worldTransform().inverted() * painter.deviceTransform()).inverted());
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& rect : rest) painter.fillRect(rect, color);
  painter.restore();
}

QImage Renderer::render(ui::View& root, graphics::Size size, double scale) const {
  if (!(scale > 0 && std::isfinite(scale))) scale = 1.0;
  const double width = std::ceil(size.width * scale);
  const double height = std::ceil(size.height * scale);
  if (!(width >= 1 && height >= 1 && width <= 32768 && height <= 32768)) return QImage();
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(scale, scale);
  clear(root, painter, Qt::transparent);
  paint(root, painter);
  return image;
}

void Renderer::paintView(ui::View& view, QPainter& painter, double parentOpacity, Walk& walk) const {
  if (view.isHidden()) return;
  // Before the covered view and beside it: neither it nor its subviews cover it.
  if (walk.cover && !walk.cover->passed && !walk.cover->below->isDescendantOf(&view)) return;
  if (view.hasAnimations()) {
    // What the screen shows while it moves.
    const ui::View::Presentation shown = view.presentation();
    if (shown.alpha <= 0) return;
    paintPlaced(view, painter, parentOpacity * std::clamp(shown.alpha, 0.0, 1.0), shown.center, shown.bounds,
                shown.transform, shown.backgroundColor, walk);
    return;
  }
  if (view.alpha() <= 0) return;
  paintPlaced(view, painter, parentOpacity * std::clamp(view.alpha(), 0.0, 1.0), view.center(), view.bounds(),
              view.transform(), view.backgroundColor(), walk);
}

void Renderer::paintPlaced(ui::View& view, QPainter& painter, double opacity, graphics::Point center,
                           const graphics::Rect& bounds, const ui::AffineTransform& t,
                           const std::optional<graphics::Color>& background, Walk& walk) const {
  const graphics::Point anchor = view.anchorPoint();
  // Only a view that clips changes more of the painter than its transform and opacity (every
  // view sets its own opacity before it draws, drawers run inside a save of their own): the
  // others put the transform back themselves. A save costs an allocation, and a window's walk
  // passes every view several times a second while a spinner turns.
  const bool clips = view.clipsToBounds();
  const QTransform outer = painter.worldTransform();
  if (clips) painter.save();
  painter.translate(center.x, center.y);
  if (!t.isIdentity()) painter.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
  // From the anchor point to the top-left of the untransformed rectangle, then into bounds space.
  painter.translate(-anchor.x * bounds.size.width - bounds.origin.x, -anchor.y * bounds.size.height - bounds.origin.y);
  paintContent(view, painter, opacity, bounds, background, walk);
  if (clips) {
    painter.restore();
  } else {
    painter.setWorldTransform(outer);
  }
}

void Renderer::paintContent(ui::View& view, QPainter& painter, double opacity, const graphics::Rect& shownBounds,
                            const std::optional<graphics::Color>& background, Walk& walk) const {
  Cover* cover = walk.cover;
  if (cover && &view == cover->below) {
    cover->passed = true;
    return;
  }
  // Under the covered view (an ancestor of it, or before it): placed and clipped, not drawn.
  const bool under = cover && !cover->passed;
  const QRectF bounds = toQRect(shownBounds);
  // Nothing of a view that clips, subviews and all, reaches a part it lies outside of (it has no
  // shadow): the walk leaves it, and its clip, which is the dearest step of a walk.
  if (walk.area && !under && view.clipsToBounds() && !mayShow(painter, bounds, *walk.area)) return;
  const double radius = std::max(view.cornerRadius(), 0.0);
  // So faint that it cannot change a pixel of 8 bits a channel (a fade's first frame): walked and
  // told, as a view outside the painted area is, but not drawn.
  const bool faint = opacity < kFaintest;
  const bool draws = !faint && (!cover || (cover->draw && !under));
  // A paint of a part leaves out what cannot reach it: the shadow, background and border by their
  // known extent; the content, whose drawer may draw anywhere, only where the clips shut it out.
  const bool drawsFrame =
      draws &&
      (!walk.area || mayShow(painter, hasShadow(view) ? bounds | shadowExtent(view, bounds) : bounds, *walk.area));
  if (!cover) {
    view.draw(view.bounds());
    view.clearNeedsDisplay();
  }
  painter.setOpacity(opacity);
  if (drawsFrame) paintShadow(view, painter, bounds, radius);
  const bool filled = background && background->alpha > 0;
  if (drawsFrame && filled) {
    if (radius > 0) {
      painter.fillPath(roundedPath(bounds, radius), toQColor(*background));
    } else if (const auto line = hairlinePixels(painter, bounds)) {
      fillPixels(painter, *line, toQColor(*background));
    } else {
      const QRegion covered = cover ? QRegion() : opaqueCover(view, painter, opacity, bounds);
      if (covered.isEmpty()) {
        painter.fillRect(bounds, toQColor(*background));
      } else {
        fillExcept(painter, bounds, toQColor(*background), covered);
      }
    }
  }
  if (view.clipsToBounds()) {
    if (radius > 0 && !(walk.area && insideRounded(painter, bounds, radius, *walk.area))) {
      painter.setClipPath(roundedPath(bounds, radius), Qt::IntersectClip);
    } else {
      painter.setClipRect(bounds, Qt::IntersectClip);
    }
  }
  const auto& registry = drawers();
  auto drawer = registry.find(view.contentType());
  if (draws && drawer != registry.end() && (!walk.area || mayShow(painter, std::nullopt, *walk.area))) {
    painter.save();
    drawer->second(view, painter, shapes_);
    painter.restore();
  }
  if (cover && !under) {
    cover->add(view, painter, bounds, filled || drawer != registry.end());
    if (hasShadow(view)) cover->add(view, painter, shadowExtent(view, bounds), true);
  }
  // A copy: a drawer or a view's flag change must not invalidate the walk.
  const std::vector<ui::ViewPtr> subviews = view.subviews();
  for (const auto& subview : subviews) paintView(*subview, painter, opacity, walk);
  // An ancestor's border is drawn after its subviews, so over the covered view.
  if (cover && !cover->passed) return;
  painter.setOpacity(opacity);
  if (drawsFrame) paintBorder(view, painter, bounds, radius);
  if (cover && under && view.borderWidth() > 0 && view.borderColor().alpha > 0) {
    // Only the frame line covers; its inside stays the covered view's.
    QRegion outline(bounds.toAlignedRect());
    const double width = shownBorderWidth(view, painter, bounds);
    outline -= QRegion(bounds.adjusted(width, width, -width, -width).toAlignedRect());
    cover->region += painter.worldTransform().map(outline);
  }
}

bool renderToPng(ui::View& root, graphics::Size size, double scale, const std::filesystem::path& path) {
  const QImage image = Renderer().render(root, size, scale);
  if (image.isNull()) return false;
  return image.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace display
