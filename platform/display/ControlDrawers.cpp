/*
 * Paints the parts of the standard controls that their subviews do not paint, such as tracks,
 * titles, dots, spokes and accessory marks. addControlDrawers enters the functions in a map under
 * the view's type; a drawer then casts the view it is given, reads its geometry and colours, and
 * paints in the view's own coordinates. Nothing is kept between calls: animated parts follow the
 * presentation values of subviews or the control's phase. Drawers set the pen, brush and font they
 * need and do not put the old ones back.
 */
#include "platform/display/QtConversions.h"
#include "platform/display/StandardDrawers.h"

#include "platform/graphics/Font.h"
#include "platform/graphics/QtImage.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"

#include <QColor>
#include <QFont>
#include <QLineF>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace display {

namespace {

// The system tints behind controls that were given none.
constexpr graphics::Color kSystemBlue{0, 0.48, 1, 1};
constexpr graphics::Color kTrackGrey{0.78, 0.78, 0.8, 1};
constexpr graphics::Color kThumbShadow{0, 0, 0, 0.15};
// Defaults for dots without a tint: the other pages show at a fifth of the current dot's alpha.
constexpr graphics::Color kPageDot{1, 1, 1, 0.2};
constexpr graphics::Color kCurrentPageDot{1, 1, 1, 1};
// A spoke far behind the bright one keeps this much of the colour's alpha.
constexpr double kFaintestSpoke = 0.25;
constexpr double kProgressLineWidth = 2;

// Half the shorter side as radius gives fully round ends: 100 by 4 gets radius 2, and a square
// becomes a circle. fillPath takes its own colour, so the painter's current pen and brush do not
// matter here.
void fillRounded(QPainter& painter, const QRectF& rect, const graphics::Color& color) {
  const double radius = std::min(rect.width(), rect.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, toQColor(color));
}

// A soft edge under a round thumb drawn by its (white) subview.
void drawThumbShadow(QPainter& painter, const ui::View& thumb) {
  const graphics::Rect frame = thumb.presentation().frame;
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(kThumbShadow));
  // The ellipse reaches half a point past the thumb at each side and one point below, so only that
  // rim shows once the thumb covers it: a 28 by 28 thumb at the origin gets an ellipse from -0.5
  // to 28.5 across and 0 to 29 down.
  painter.drawEllipse(toQRect(frame).adjusted(-0.5, 0, 0.5, 1));
}

void drawSlider(ui::View& view, QPainter& painter, TextShapes&) {
  auto& slider = static_cast<ui::Slider&>(view);
  const QRectF track = toQRect(slider.trackRect(slider.bounds()));
  // Split where the thumb is on screen, so that the tracks follow an animated thumb.
  const double split = std::clamp(slider.thumbView()->presentation().center.x, track.left(), track.right());
  // The two parts meet at the split: a track from 10 to 110 with the thumb's centre at 40 gives
  // widths of 30 and 70. The clamp keeps both widths from going negative when the centre lies
  // beyond an end of the track.
  const QRectF minimum(track.left(), track.top(), split - track.left(), track.height());
  const QRectF maximum(split, track.top(), track.right() - split, track.height());
  // Track images are stretched to the size of their part, which changes as the thumb moves.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (auto image = slider.currentMinimumTrackImage()) {
    painter.drawImage(minimum, graphics::qtImage(*image));
  } else {
    fillRounded(painter, minimum, slider.minimumTrackTintColor().value_or(kSystemBlue));
  }
  if (auto image = slider.currentMaximumTrackImage()) {
    painter.drawImage(maximum, graphics::qtImage(*image));
  } else {
    fillRounded(painter, maximum, slider.maximumTrackTintColor().value_or(kTrackGrey));
  }
  // The shadow belongs to the plain round thumb; a thumb image may have another shape.
  if (!slider.currentThumbImage()) drawThumbShadow(painter, *slider.thumbView());
}

// The track, then the part done where its marker view is on screen (so that it follows an
// animated progress), both with round ends.
void drawProgressView(ui::View& view, QPainter& painter, TextShapes&) {
  auto& bar = static_cast<ui::ProgressView&>(view);
  fillRounded(painter, toQRect(bar.bounds()), bar.currentTrackTintColor());
  const graphics::Rect done = bar.progressBarView()->presentation().frame;
  if (done.size.width > 0) fillRounded(painter, toQRect(done), bar.currentProgressTintColor());
}

void drawSwitch(ui::View& view, QPainter& painter, TextShapes&) {
  auto& control = static_cast<ui::Switch&>(view);
  // The track's colour goes by the switch's state and changes at once, while the shadow below
  // follows the thumb's place on screen as it slides.
  const graphics::Color track =
      control.isOn() ? control.onTintColor().value_or(ui::Switch::defaultOnTintColor) : ui::Switch::offTrackColor;
  fillRounded(painter, toQRect(control.bounds()), track);
  drawThumbShadow(painter, *control.thumbView());
}

void drawSegmentedControl(ui::View& view, QPainter& painter, TextShapes&) {
  auto& control = static_cast<ui::SegmentedControl&>(view);
  const auto frames = control.segmentFrames();
  const auto& titles = control.sectionTitles();
  const ui::EdgeInsets& inset = control.segmentEdgeInset();
  // Frames and titles are matched by index, so there must be a title for every frame.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool selected = int(i) == control.selectedSegmentIndex();
    painter.setFont(toQFont(control.titleFont(selected), painter));
    painter.setPen(toQColor(control.titleColor(selected)));
    // The insets shrink the room the title is centred in, not the segment itself; a line break in
    // a title is drawn as a space.
    painter.drawText(toQRect(inset.inset(frames[i])), Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromStdString(titles[i]));
  }
  // The stripe and the box are subviews; only the arrow is drawn here.
  if (control.selectionStyle() != ui::SegmentedControl::SelectionStyle::arrow ||
      control.selectionIndicatorLocation() == ui::SegmentedControl::SelectionIndicatorLocation::none) {
    return;
  }
  const QRectF arrow = toQRect(control.selectionIndicatorRect(control.selectedSegmentIndex()));
  if (arrow.isEmpty()) return;
  // It points into the control from the edge it sits on.
  const bool down = control.selectionIndicatorLocation() == ui::SegmentedControl::SelectionIndicatorLocation::down;
  // The base lies on the control's edge and the tip halfway along the opposite side. For "down", a
  // rectangle from (20, 35) to (30, 40) gives the points (20, 40), (25, 35) and (30, 40).
  const QPolygonF triangle =
      down ? QPolygonF({arrow.bottomLeft(), QPointF(arrow.center().x(), arrow.top()), arrow.bottomRight()})
           : QPolygonF({arrow.topLeft(), QPointF(arrow.center().x(), arrow.bottom()), arrow.topRight()});
  // The title loop leaves its text pen set, which would outline the triangle.
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(control.selectionIndicatorColor()));
  painter.drawPolygon(triangle);
}

void drawPageControl(ui::View& view, QPainter& painter, TextShapes&) {
  auto& control = static_cast<ui::PageControl&>(view);
  const auto dots = control.dotFrames();
  painter.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const bool current = int(i) == control.currentPage();
    painter.setBrush(toQColor(current ? control.currentPageIndicatorTintColor().value_or(kCurrentPageDot)
                                      : control.pageIndicatorTintColor().value_or(kPageDot)));
    painter.drawEllipse(toQRect(dots[i]));
  }
}

void drawActivityIndicator(ui::View& view, QPainter& painter, TextShapes&) {
  auto& indicator = static_cast<ui::ActivityIndicatorView&>(view);
  const graphics::Rect& b = indicator.bounds();
  const double radius = std::min(b.size.width, b.size.height) / 2;
  // Without this, a radius of 0 would give a pen of width 0, which Qt draws one pixel wide instead
  // of not at all.
  if (radius <= 0) return;
  const QPointF center(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2);
  constexpr int spokes = ui::ActivityIndicatorView::spokeCount;
  // The nudge keeps a phase of exactly k/12 (within rounding) on spoke k.
  const int head = int(std::floor(indicator.phase() * spokes + 1e-6)) % spokes;
  const graphics::Color color = indicator.color();
  for (int i = 0; i < spokes; ++i) {
    // Counts how many steps ago the bright spoke was here. Adding the spoke count keeps the
    // remainder from going negative: of twelve spokes with the head at 1, spoke 11 is 2 behind.
    const int behind = (head - i + spokes) % spokes;
    graphics::Color shade = color;
    // Alpha falls evenly from full at the head to kFaintestSpoke at the spoke just ahead of it,
    // which was bright longest ago. The factor multiplies the colour's own alpha, so a translucent
    // colour stays translucent.
    shade.alpha *= 1 - (1 - kFaintestSpoke) * double(behind) / double(spokes - 1);
    // The round cap adds half the pen's width to each end. At radius 10 the pen is 1.8 wide and
    // the line ends at 9, so the spoke reaches 9.9 and stays inside the bounds.
    QPen pen(toQColor(shade), radius * 0.18, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Spoke 0 points up; the bright one moves clockwise.
    const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * double(i) / spokes;
    // The y axis points down, so growing angles run clockwise: of twelve spokes, spoke 3 has angle
    // 0 and points right.
    const QPointF direction(std::cos(angle), std::sin(angle));
    painter.drawLine(QLineF(center + direction * radius * 0.5, center + direction * radius * 0.9));
  }
}

void drawProgressHUD(ui::View& view, QPainter& painter, TextShapes&) {
  auto& hud = static_cast<ui::ProgressHUD&>(view);
  const QRectF bezel = toQRect(hud.bezelRect());
  if (bezel.isEmpty()) return;
  QPainterPath path;
  path.addRoundedRect(bezel, ui::ProgressHUD::bezelCornerRadius, ui::ProgressHUD::bezelCornerRadius);
  painter.fillPath(path, toQColor(hud.bezelColor()));

  const QRectF area = toQRect(hud.indicatorRect());
  // The bezel is already painted and stays, even when there is no room for an indicator.
  if (area.isEmpty()) return;
  const QColor content = toQColor(hud.contentColor());
  // Expected to lie from 0 to 1; the pie, arc and bar below scale with it directly.
  const double progress = hud.progress();
  // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: start at
  // twelve and run clockwise.
  constexpr int top = 90 * 16;
  // Negative spans run clockwise in Qt: progress 0.25 gives -1440, a quarter turn.
  const int span = -int(std::lround(progress * 360 * 16));
  // Qt centres a stroke on its path. Insetting outlines by half the line width keeps the whole
  // stroke in the area: in one 40 wide, the ring's path is 38 wide and its stroke just touches the
  // edges.
  const double half = kProgressLineWidth / 2;
  switch (hud.mode()) {
    case ui::ProgressHUD::Mode::determinate: {
      painter.setPen(QPen(content, kProgressLineWidth));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(area.adjusted(half, half, -half, -half));
      painter.setPen(Qt::NoPen);
      painter.setBrush(content);
      // The ring's stroke takes the outer 2 points, so an inset of 4 leaves a gap of 2 between
      // ring and pie.
      const double inset = kProgressLineWidth * 2;
      painter.drawPie(area.adjusted(inset, inset, -inset, -inset), top, span);
      break;
    }
    case ui::ProgressHUD::Mode::annularDeterminate: {
      QColor faint = content;
      faint.setAlphaF(content.alphaF() * 0.1f);
      const QRectF ring = area.adjusted(half, half, -half, -half);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(faint, kProgressLineWidth));
      painter.drawEllipse(ring);
      // Drawn over the faint ring. The flat cap ends the arc exactly at the progress; QPen's
      // default square cap would run past it.
      painter.setPen(QPen(content, kProgressLineWidth, Qt::SolidLine, Qt::FlatCap));
      painter.drawArc(ring, top, span);
      break;
    }
    case ui::ProgressHUD::Mode::determinateHorizontalBar: {
      const QRectF outline = area.adjusted(half, half, -half, -half);
      const double radius = outline.height() / 2;
      painter.setPen(QPen(content, kProgressLineWidth));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(outline, radius, radius);
      // The fill keeps a one-point gap inside the outline.
      const double gap = kProgressLineWidth + 1;
      const QRectF inner = area.adjusted(gap, gap, -gap, -gap);
      if (progress > 0 && !inner.isEmpty()) {
        const QRectF filled(inner.left(), inner.top(), inner.width() * progress, inner.height());
        // A short fill gets a smaller radius because fillRounded goes by the shorter side: in an
        // area of 120 by 20, progress 0.05 fills 5.7 by 14 with radius 2.85.
        fillRounded(painter, filled, hud.contentColor());
      }
      break;
    }
    // Named one by one with no default, so that the compiler can warn when a new mode is not
    // handled here.
    case ui::ProgressHUD::Mode::indeterminate:
    case ui::ProgressHUD::Mode::customView:
    case ui::ProgressHUD::Mode::text:
      break;  // subviews
  }
}

}  // namespace

// The standard accessory marks in the room a cell keeps at its right: a grey chevron or a tick in
// the cell's tint (the table's, unless the cell has its own).
void drawTableViewCell(ui::View& view, QPainter& painter, TextShapes&) {
  auto& cell = static_cast<ui::TableViewCell&>(view);
  // A cell's own accessory view takes the place of the standard mark.
  if (cell.accessoryView() || cell.accessoryType() == ui::TableViewCellAccessoryType::none) return;
  const graphics::Rect& b = cell.bounds();
  const double midY = b.origin.y + b.size.height / 2;
  // Marks end 16 points from the right edge: in a cell 320 wide starting at 0, the chevron spans
  // 297 to 304 and the tick 291 to 304.
  const double right = b.origin.x + b.size.width - 16;
  painter.setBrush(Qt::NoBrush);
  if (cell.accessoryType() == ui::TableViewCellAccessoryType::disclosureIndicator) {
    painter.setPen(QPen(QColor(0xC4, 0xC4, 0xC7), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(
        QPolygonF({QPointF(right - 7, midY - 6.5), QPointF(right, midY), QPointF(right - 7, midY + 6.5)}));
  } else {
    // Every type other than none and the disclosure indicator gets the tick, so a new accessory
    // type would show one too.
    painter.setPen(QPen(toQColor(cell.tintColor()), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(
        QPolygonF({QPointF(right - 13, midY), QPointF(right - 8, midY + 5), QPointF(right, midY - 6)}));
  }
}

// Each key must name the very type its function casts to, since the static_casts check nothing. An
// entry already in the map for one of these types is replaced.
void addControlDrawers(DrawerMap& drawers) {
  drawers[typeid(ui::TableViewCell)] = drawTableViewCell;
  drawers[typeid(ui::Slider)] = drawSlider;
  drawers[typeid(ui::ProgressView)] = drawProgressView;
  drawers[typeid(ui::Switch)] = drawSwitch;
  drawers[typeid(ui::SegmentedControl)] = drawSegmentedControl;
  drawers[typeid(ui::PageControl)] = drawPageControl;
  drawers[typeid(ui::ActivityIndicatorView)] = drawActivityIndicator;
  drawers[typeid(ui::ProgressHUD)] = drawProgressHUD;
}

}  // namespace display
