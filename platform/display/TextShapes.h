#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QString>

#include <cstddef>
#include <thread>
#include <unordered_map>

namespace display {

// Shaping a run's text is most of what drawing it costs, and a window paints the same titles
// frame after frame: the shaped glyphs of short runs are kept per text, font and device
// resolution, as many as kKeptRuns (all dropped when that is reached). Shaped as the painter
// shapes a line of text it is given, and drawn from the same baseline.
//
// Each Renderer keeps its own. Qt keeps its font engines per thread and the shapes hold them, so
// shapes are kept only on the thread that made them, the thread of their renderer (the window's
// renderer: the main thread); drawn on any other thread, text is shaped afresh each time.
class TextShapes {
 public:
  static constexpr qsizetype kKeptTextLength = 256;
  static constexpr std::size_t kKeptRuns = 2048;

  // Draws `text` in the painter's font and pen with its baseline's left end at `baseline`.
  void draw(QPainter& painter, const QString& text, QPointF baseline);

 private:
  struct Shaped {
    QList<QGlyphRun> glyphs;
    qreal ascent = 0;  // of the laid-out line: the glyphs' baseline below the layout's top
  };
  struct Key {
    QString text;
    QString font;
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  static Shaped shape(const QString& text, const QFont& font, Qt::LayoutDirection direction);

  std::thread::id thread_ = std::this_thread::get_id();
  std::unordered_map<Key, Shaped, KeyHash> kept_;
};

}  // namespace display
