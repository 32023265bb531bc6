#include "platform/display/Renderer.h"

#include "platform/display/StandardDrawers.h"
#include "platform/display/QtConversions.h"
#include "platform/display/TemplateImages.h"
#include "platform/ui/ImageView.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

void drawImageView(ui::View& view, QPainter& painter) {
  const auto& image = static_cast<ui::ImageView&>(view).displayedImage();
  if (!image || image->isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const graphics::Rect target = ui::ImageView::imageRect(image->size(), view.bounds(), view.contentMode());
  painter.drawImage(toQRect(target), pictureToPaint(*image, view.tintColor()));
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

void Renderer::paint(ui::View& root, QPainter& painter) const {
  if (root.isHidden() || root.alpha() <= 0) return;
  painter.save();
  // The root's bounds origin still scrolls its content.
  painter.translate(-root.bounds().origin.x, -root.bounds().origin.y);
  paintContent(root, painter, std::clamp(root.alpha(), 0.0, 1.0), root.bounds(), root.backgroundColor());
  painter.restore();
}

QImage Renderer::render(ui::View& root, graphics::Size size, double scale) const {
  if (!(scale > 0 && std::isfinite(scale))) scale = 1.0;
  const double width = std::ceil(size.width * scale);
  const double height = std::ceil(size.height * scale);
  if (!(width >= 1 && height >= 1 && width <= 32768 && height <= 32768)) return QImage();
  QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(scale, scale);
  paint(root, painter);
  return image;
}

void Renderer::paintView(ui::View& view, QPainter& painter, double parentOpacity) const {
  if (view.isHidden()) return;
  if (view.hasAnimations()) {
    // What the screen shows while it moves.
    const ui::View::Presentation shown = view.presentation();
    if (shown.alpha <= 0) return;
    paintPlaced(view, painter, parentOpacity * std::clamp(shown.alpha, 0.0, 1.0), shown.center, shown.bounds,
                shown.transform, shown.backgroundColor);
    return;
  }
  if (view.alpha() <= 0) return;
  paintPlaced(view, painter, parentOpacity * std::clamp(view.alpha(), 0.0, 1.0), view.center(), view.bounds(),
              view.transform(), view.backgroundColor());
}

void Renderer::paintPlaced(ui::View& view, QPainter& painter, double opacity, graphics::Point center,
                           const graphics::Rect& bounds, const ui::AffineTransform& t,
                           const std::optional<graphics::Color>& background) const {
  const graphics::Point anchor = view.anchorPoint();
  painter.save();
  painter.translate(center.x, center.y);
  if (!t.isIdentity()) painter.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
  // From the anchor point to the top-left of the untransformed rectangle, then into bounds space.
  painter.translate(-anchor.x * bounds.size.width - bounds.origin.x, -anchor.y * bounds.size.height - bounds.origin.y);
  paintContent(view, painter, opacity, bounds, background);
  painter.restore();
}

void Renderer::paintContent(ui::View& view, QPainter& painter, double opacity, const graphics::Rect& shownBounds,
                            const std::optional<graphics::Color>& background) const {
  view.draw(view.bounds());
  view.clearNeedsDisplay();
  painter.setOpacity(opacity);
  const QRectF bounds = toQRect(shownBounds);
  const double radius = std::max(view.cornerRadius(), 0.0);
  if (background && background->alpha > 0) {
    if (radius > 0) {
      painter.fillPath(roundedPath(bounds, radius), toQColor(*background));
    } else {
      painter.fillRect(bounds, toQColor(*background));
    }
  }
  if (view.clipsToBounds()) {
    if (radius > 0) {
      painter.setClipPath(roundedPath(bounds, radius), Qt::IntersectClip);
    } else {
      painter.setClipRect(bounds, Qt::IntersectClip);
    }
  }
  const auto& registry = drawers();
  auto drawer = registry.find(view.contentType());
  if (drawer != registry.end()) {
    painter.save();
    drawer->second(view, painter);
    painter.restore();
  }
  // A copy: a drawer or a view's flag change must not invalidate the walk.
  const std::vector<ui::ViewPtr> subviews = view.subviews();
  for (const auto& subview : subviews) paintView(*subview, painter, opacity);
}

bool renderToPng(ui::View& root, graphics::Size size, double scale, const std::filesystem::path& path) {
  const QImage image = Renderer().render(root, size, scale);
  if (image.isNull()) return false;
  return image.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace display
