#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <typeindex>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QRegion>

#include "platform/display/TextShapes.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace display {

// Paints a ui view tree with QPainter. The canvas is the root view's bounds space (the root's own
// centre and transform are ignored, as for a window's root view); every other view is placed by
// its centre, anchor point and transform, with alpha multiplied down the tree, its background
// (rounded by the corner radius), its content, then its subviews back to front, clipped to its
// bounds when it clips. Hidden views and views with no alpha are skipped with their subviews.
// Views in the middle of an animation are painted where their presentation is.
// Painting clears each drawn view's needs-display flag.
//
// View classes that draw content (images, text) register a drawer for their type; ui itself knows
// nothing of Qt. Main thread only, like the views; a renderer is used on the thread that made it,
// and so are the text shapes it keeps from one paint to the next.
class Renderer {
 public:
  // Draws a view's content into its bounds space, after its background and before its subviews;
  // the painter's opacity is the view's effective alpha, its clip the view's when it clips.
  // `shapes` are the renderer's, for drawers that draw text.
  using Drawer = std::function<void(ui::View& view, QPainter& painter, TextShapes& shapes)>;

  // The drawer for views whose contentType() is that type; a later registration replaces an
  // earlier one, an empty function removes it. The toolkit's own classes have theirs from the
  // start (an image view's image is placed by its content mode, a template image filled with the
  // view's tintColor()).
  static void registerDrawer(std::type_index type, Drawer drawer);

  // Paints the tree onto a painter whose origin is the root's top-left corner, in points. With
  // `area` (in those coordinates), only views that may draw into it are drawn: the others are still
  // walked, told that they are painted and have their flags cleared, so a paint of a part, clipped
  // to it, shows the same as a paint of the whole there; only a view that clips to bounds outside
  // the area is left with its subviews, untold and with their flags as they were.
  void paint(ui::View& root, QPainter& painter, std::optional<QRectF> area = std::nullopt) const;
  // The tree at `size` points times `scale` pixels, on a clear background.
  QImage render(ui::View& root, graphics::Size size, double scale = 1.0) const;

  // Sets the painter's whole device to `color` before a paint() of the tree on the painter as it
  // stands, except the pixels that paint() is sure to cover with opaque backgrounds.
  void clear(ui::View& root, QPainter& painter, const QColor& color) const;

  // What paint() draws after `below` and its subviews, that is what covers it, placed as paint()
  // places it; nothing under it (its ancestors' backgrounds, the views before it) is drawn. Returns
  // the region, in the painter's world coordinates before the call, where those views draw or may
  // take touches (user interaction enabled up their chain). Unlike paint(), it leaves the views'
  // needs-display flags alone: it paints a second surface of the same frame. `area` as for paint().
  QRegion paintAbove(ui::View& root, const ui::View& below, QPainter& painter,
                     std::optional<QRectF> area = std::nullopt) const;
  // The same region without painting; the painter only carries the transforms and clips.
  QRegion regionAbove(ui::View& root, const ui::View& below, QPainter& painter) const;

 private:
  // The state of a paintAbove or regionAbove walk.
  struct Cover {
    const ui::View* below = nullptr;
    bool passed = false;  // `below` and its subviews are done: what follows covers it
    bool draw = true;
    QRegion region;

    void add(const ui::View& view, const QPainter& painter, const QRectF& bounds, bool shows);
  };

  QRegion cover(ui::View& root, const ui::View& below, QPainter& painter, bool draw, std::optional<QRectF> area) const;
  // One walk's state: a cover walk's, and the part of the device (world coordinates) that is
  // painted, when only a part is.
  struct Walk {
    Cover* cover = nullptr;
    std::optional<QRectF> area;
  };

  // The device pixels that paint() on this painter covers with opaque backgrounds.
  QRegion opaqueRegion(ui::View& root, const QPainter& painter) const;
  // The device pixels of `view`'s background (`bounds`, the painter's coordinates) that its
  // subviews paint over with opaque backgrounds, so that its fill may leave them out.
  static QRegion opaqueCover(const ui::View& view, const QPainter& painter, double opacity, const QRectF& bounds);

  void paintView(ui::View& view, QPainter& painter, double parentOpacity, Walk& walk) const;
  void paintPlaced(ui::View& view, QPainter& painter, double opacity, graphics::Point center,
                   const graphics::Rect& bounds, const ui::AffineTransform& transform,
                   const std::optional<graphics::Color>& background, Walk& walk) const;
  void paintContent(ui::View& view, QPainter& painter, double opacity, const graphics::Rect& bounds,
                    const std::optional<graphics::Color>& background, Walk& walk) const;

  // Painting keeps shapes for the next paint; it changes nothing a caller sees.
  mutable TextShapes shapes_;
};

// Renders the tree as Renderer::render does and writes it as a PNG; false when the image cannot
// be made or written.
bool renderToPng(ui::View& root, graphics::Size size, double scale, const std::filesystem::path& path);

}  // namespace display
