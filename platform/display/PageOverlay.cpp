#include "platform/display/PageOverlay.h"

#include "platform/display/Renderer.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <utility>

namespace display {

namespace {

// The topmost widget among `parent`'s children (the canvas also has timers as children).
bool isTopChild(const QWidget& widget) {
  const QObjectList& siblings = widget.parentWidget()->children();
  for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
    if ((*it)->isWidgetType()) return *it == &widget;
  }
  return false;
}

}  // namespace

PageOverlay::PageOverlay(QWidget* canvas, std::function<QWidget*()> page)
    : QWidget(canvas), canvas_(canvas), page_(std::move(page)) {
  // Clear where the views above the page leave it clear: the page shows through.
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  // The keys stay with the canvas.
  setFocusPolicy(Qt::NoFocus);
  // The page under its clear parts still hears the pointer move (links light up).
  setMouseTracking(true);
  hide();
}

void PageOverlay::cover(const std::shared_ptr<ui::View>& webView, const QRect& visible) {
  webView_ = webView;
  QRegion region;
  if (webView && canvas_ && !visible.isEmpty()) {
    // The walk needs a painter for its transforms and clips only; nothing is drawn on the image,
    // which has the canvas's size because a painter's clips end at its device's edges.
    if (scratch_.size() != canvas_->size()) scratch_ = QImage(canvas_->size(), QImage::Format_Alpha8);
    QPainter painter(&scratch_);
    region = renderer_.regionAbove(*webView->rootView(), *webView, painter) & visible;
  }
  covered_ = region;
  if (region.isEmpty()) {
    uncover();
    return;
  }
  // Each of these repaints what lies under this widget, which paints the canvas again, which
  // comes back here: only real changes may ask for a paint.
  if (geometry() != visible) setGeometry(visible);
  const QRegion mask = region.translated(-visible.topLeft());
  if (this->mask() != mask) {
    // What this widget no longer covers must show the page again: the page's own widget draws it
    // there only once it is repainted.
    exposePage(QRegion(this->mask()).translated(pos()) - region);
    setMask(mask);
  }
  if (!isTopChild(*this)) raise();
  if (isHidden()) show();
}

void PageOverlay::uncover() {
  covered_ = {};
  pressTarget_ = nullptr;
  if (isHidden()) return;
  exposePage(QRegion(mask()).translated(pos()));
  hide();
}

void PageOverlay::exposePage(const QRegion& area) {
  QWidget* page = page_ ? page_() : nullptr;
  if (!page || !canvas_ || area.isEmpty()) return;
  page->update(area.translated(-page->mapTo(canvas_, QPoint(0, 0))));
}

void PageOverlay::paintEvent(QPaintEvent* event) {
  auto view = webView_.lock();
  if (!view || !view->rootView()) return;
  QPainter painter(this);
  painter.translate(-geometry().topLeft());
  // Qt clips to the part asked for; what cannot reach it is left out.
  renderer_.paintAbove(*view->rootView(), *view, painter,
                       QRectF(event->region().boundingRect().translated(geometry().topLeft())));
}

QWidget* PageOverlay::targetAt(const QPointF& position) const {
  auto view = webView_.lock();
  if (view && page_) {
    const QPointF at = position + QPointF(geometry().topLeft());
    const ui::ViewPtr hit = view->rootView()->hitTest({at.x(), at.y()});
    if (hit && hit->isDescendantOf(view.get())) {
      if (QWidget* page = page_()) return page;
    }
  }
  return canvas_;
}

void PageOverlay::forward(QWidget* target, QMouseEvent* event) {
  if (!target) return;
  QMouseEvent copy(event->type(), target->mapFromGlobal(event->globalPosition()),
                   target->window()->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                   event->buttons(), event->modifiers(), event->pointingDevice());
  QCoreApplication::sendEvent(target, &copy);
}

void PageOverlay::mousePressEvent(QMouseEvent* event) {
  if (!pressTarget_) pressTarget_ = targetAt(event->position());
  if (pressTarget_ == canvas_ && canvas_) canvas_->setFocus(Qt::MouseFocusReason);
  forward(pressTarget_, event);
}

void PageOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void PageOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (pressTarget_) {
    forward(pressTarget_, event);
    return;
  }
  // A move without a press means something only to the page.
  QWidget* target = targetAt(event->position());
  if (target != canvas_) forward(target, event);
}

void PageOverlay::mouseReleaseEvent(QMouseEvent* event) {
  QWidget* target = pressTarget_;
  if (event->buttons() == Qt::NoButton) pressTarget_ = nullptr;
  forward(target, event);
}

void PageOverlay::wheelEvent(QWheelEvent* event) {
  QWidget* target = targetAt(event->position());
  if (!target) return;
  QWheelEvent copy(target->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->pixelDelta(),
                   event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                   event->source(), event->pointingDevice());
  QCoreApplication::sendEvent(target, &copy);
}

}  // namespace display
