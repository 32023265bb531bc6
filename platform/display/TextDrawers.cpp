#include "platform/display/StandardDrawers.h"

#include "platform/display/QtConversions.h"
#include "platform/display/TextShapes.h"

#include "platform/graphics/QtImage.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextView.h"

#include <QColor>
#include <QFont>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>

namespace display {

namespace {

// The cursor bar's colour, the toolkit's tint.
constexpr graphics::Color kCursorColor = ui::Button::systemTintColor;
// Selected text's highlight, drawn under the text: the tint, light enough for black text on it.
constexpr graphics::Color kSelectionColor{kCursorColor.red, kCursorColor.green, kCursorColor.blue, 0.3};
constexpr graphics::Color kLineBorderColor{0, 0, 0, 1};
constexpr graphics::Color kBezelBorderColor{0.5, 0.5, 0.5, 1};
constexpr graphics::Color kRoundedBorderColor{0.8, 0.8, 0.8, 1};
constexpr double kRoundedCornerRadius = 5;

// The part of the device that the current paint reaches, in device pixels: a widget's paint
// event is clipped to the region Qt asked for (a turning spinner's square); none when the whole
// device is painted.
std::optional<QRect> paintedPart(QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  if (!engine) return std::nullopt;
  const QRegion clip = engine->systemClip();
  if (clip.isEmpty()) return std::nullopt;
  return clip.boundingRect();
}

// Paints the lines exactly where the layout put them, its top-left corner at `origin`. Runs
// outside the part being painted are left out: shaping text is most of what a label costs, and a
// window repaints a spinner's square many times a second beside labels that stay as they were.
void drawLayout(QPainter& painter, TextShapes& shapes, const ui::TextLayout& layout, graphics::Point origin) {
  const std::optional<QRect> part = paintedPart(painter);
  const QTransform& device = painter.deviceTransform();
  for (const auto& line : layout.lines()) {
    const double top = origin.y + line.y;
    const double baseline = top + line.baseline;
    for (const auto& run : line.runs) {
      const double x = origin.x + run.x;
      // Glyphs may reach past their run's box (italics, accents): a line's height all round.
      const QRectF reach =
          QRectF(x, top, run.width, line.height).adjusted(-line.height, -line.height, line.height, line.height);
      if (part && !device.mapRect(reach).intersects(QRectF(*part))) continue;
      if (run.backgroundColor) painter.fillRect(QRectF(x, top, run.width, line.height), toQColor(*run.backgroundColor));
      QFont font = toQFont(run.font, painter);
      if (run.kern != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, run.kern);
      painter.setFont(font);
      painter.setPen(toQColor(run.color));
      shapes.draw(painter, QString::fromStdString(run.text), QPointF(x, baseline));
      if (run.underline == ui::UnderlineStyle::single) {
        const double thickness = std::max(1.0, run.font.size() / 16);
        painter.fillRect(QRectF(x, baseline + run.font.size() / 10, run.width, thickness), toQColor(run.color));
      }
    }
  }
}

void drawImage(QPainter& painter, const std::optional<graphics::Image>& image, const graphics::Rect& rect) {
  if (!image || image->isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(toQRect(rect), graphics::qtImage(*image));
}

void drawCursor(QPainter& painter, const std::optional<graphics::Rect>& cursor) {
  if (cursor) painter.fillRect(toQRect(*cursor), toQColor(kCursorColor));
}

void drawLabel(ui::View& view, QPainter& painter, TextShapes& shapes) {
  auto& label = static_cast<ui::Label&>(view);
  if (label.lineBreakMode() == ui::LineBreakMode::clip) painter.setClipRect(toQRect(label.bounds()), Qt::IntersectClip);
  const auto drawn = label.drawnText();
  drawLayout(painter, shapes, drawn.layout, drawn.origin);
}

// The title and image are subviews and draw themselves.
void drawButton(ui::View& view, QPainter& painter, TextShapes&) {
  auto& button = static_cast<ui::Button&>(view);
  drawImage(painter, button.displayedBackgroundImage(), button.bounds());
}

void drawTextFieldBorder(ui::TextField& field, QPainter& painter) {
  const QRectF bounds = toQRect(field.bounds());
  const QRectF stroke = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
  switch (field.borderStyle()) {
    case ui::TextBorderStyle::none:
      break;
    case ui::TextBorderStyle::line:
      painter.setPen(QPen(toQColor(kLineBorderColor), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(stroke);
      break;
    case ui::TextBorderStyle::bezel:
      painter.setPen(QPen(toQColor(kBezelBorderColor), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(stroke);
      // The sunken look: a darker top edge.
      painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width(), 1), toQColor(kLineBorderColor));
      break;
    case ui::TextBorderStyle::roundedRect: {
      QPainterPath path;
      path.addRoundedRect(stroke, kRoundedCornerRadius, kRoundedCornerRadius);
      painter.fillPath(path, Qt::white);
      painter.setPen(QPen(toQColor(kRoundedBorderColor), 1));
      painter.drawPath(path);
      break;
    }
  }
}

void drawTextField(ui::View& view, QPainter& painter, TextShapes& shapes) {
  auto& field = static_cast<ui::TextField&>(view);
  if (field.borderStyle() != ui::TextBorderStyle::roundedRect) drawImage(painter, field.background(), field.bounds());
  drawTextFieldBorder(field, painter);
  painter.setClipRect(toQRect(field.textRect()), Qt::IntersectClip);
  const auto drawn = field.drawnText();
  if (drawn.selection) painter.fillRect(toQRect(*drawn.selection), toQColor(kSelectionColor));
  drawLayout(painter, shapes, drawn.layout, drawn.origin);
  drawCursor(painter, drawn.cursor);
}

void drawTextView(ui::View& view, QPainter& painter, TextShapes& shapes) {
  auto& textView = static_cast<ui::TextView&>(view);
  painter.setClipRect(toQRect(textView.bounds()), Qt::IntersectClip);
  const auto drawn = textView.drawnText();
  for (const graphics::Rect& rect : drawn.selection) painter.fillRect(toQRect(rect), toQColor(kSelectionColor));
  drawLayout(painter, shapes, drawn.layout, drawn.origin);
  drawCursor(painter, drawn.cursor);
}

}  // namespace

void addTextDrawers(DrawerMap& drawers) {
  drawers[typeid(ui::Label)] = drawLabel;
  drawers[typeid(ui::Button)] = drawButton;
  drawers[typeid(ui::TextField)] = drawTextField;
  drawers[typeid(ui::TextView)] = drawTextView;
}

}  // namespace display
