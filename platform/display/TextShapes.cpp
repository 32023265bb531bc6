/*
 * Draws a run from its kept glyphs, looked up by text, font key, dpi and direction; on a miss,
 * shape lays the text out as one unwrapped line. Overlong text and other threads turn away before
 * kept_ is touched, so the map needs no lock.
 */
#include "platform/display/TextShapes.h"

#include <QHashFunctions>
#include <QPaintDevice>
#include <QTextLayout>
#include <QTextOption>

#include <utility>

namespace display {

void TextShapes::draw(QPainter& painter, const QString& text, QPointF baseline) {
  if (text.size() > kKeptTextLength || std::this_thread::get_id() != thread_) {
    painter.drawText(baseline, text);
    return;
  }
  const int dpi = painter.device() ? painter.device()->logicalDpiY() : 0;
  Key key{text, painter.font().key(), dpi, painter.layoutDirection()};
  auto found = kept_.find(key);
  if (found == kept_.end()) {
    // With 2048 runs kept, the next new one empties the map and becomes its only entry.
    if (kept_.size() >= kKeptRuns) kept_.clear();
    Shaped shaped = shape(text, painter.font(), painter.layoutDirection());
    found = kept_.emplace(std::move(key), std::move(shaped)).first;
  }
  const Shaped& shaped = found->second;
  // Glyph positions count from the line's top: a baseline at y 100 with ascent 12 puts it at 88.
  const QPointF topLeft(baseline.x(), baseline.y() - shaped.ascent);
  for (const QGlyphRun& glyphs : shaped.glyphs) painter.drawGlyphRun(topLeft, glyphs);
}

std::size_t TextShapes::KeyHash::operator()(const Key& key) const {
  return qHashMulti(0, key.text, key.font, key.dpi, static_cast<int>(key.direction));
}

TextShapes::Shaped TextShapes::shape(const QString& text, const QFont& font, Qt::LayoutDirection direction) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setPosition({0, 0});
  layout.endLayout();
  Shaped shaped;
  if (line.isValid()) {
    shaped.glyphs = layout.glyphRuns();
    shaped.ascent = line.ascent();
  }
  return shaped;
}

}  // namespace display
