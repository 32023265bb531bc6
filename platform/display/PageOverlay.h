#pragma once

#include <functional>
#include <memory>

#include "platform/display/Renderer.h"
#include "platform/ui/View.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

class QMouseEvent;
class QWheelEvent;

namespace display {

// What the window's tree draws over a web page, on a surface of its own stacked right above the
// page. Qt composes the page's picture into the window over the canvas, so the canvas's own
// drawing of a sheet, an alert, a HUD or a toast over the page would be hidden by it; this widget
// paints those views again, above the page, and only where they draw or may take touches (its
// mask): the rest of the page stays live and takes its own input, at no cost.
//
// Input on it goes where the phone would send it: a press lands on whatever the tree's hit test
// finds there; the page when that is the web view (a view that lets touches through), else the
// canvas, which turns it into touches of the tree. The moves and the release of a press follow it.
//
// A child of the canvas. Main thread only.
class PageOverlay : public QWidget {
 public:
  // `page` is the widget that takes the page's input (the engine's view or its focus proxy).
  PageOverlay(QWidget* canvas, std::function<QWidget*()> page);

  // After a paint of the canvas placed `webView`'s page at `visible` (canvas coordinates): finds
  // what covers it there and shows, moves or hides this surface to match.
  void cover(const std::shared_ptr<ui::View>& webView, const QRect& visible);
  // The page is not shown.
  void uncover();

  // What the last cover() found over the page, in canvas coordinates.
  const QRegion& covered() const { return covered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The page's widget when the tree's hit test at `position` (this widget's coordinates) finds
  // the web view, else the canvas.
  QWidget* targetAt(const QPointF& position) const;
  void forward(QWidget* target, QMouseEvent* event);
  // Repaints the page under `area` (canvas coordinates).
  void exposePage(const QRegion& area);

  QPointer<QWidget> canvas_;
  std::function<QWidget*()> page_;
  std::weak_ptr<ui::View> webView_;
  QRegion covered_;
  QImage scratch_;
  // Its own, so that the text it paints again over a page keeps its shapes between paints.
  Renderer renderer_;
  QPointer<QWidget> pressTarget_;  // where the moves and release of a press go
};

}  // namespace display
