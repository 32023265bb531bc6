// Draws the app's image resources. Run by hand from the repository root when the artwork changes,
// then commit the files:
//
//   QT_QPA_PLATFORM=offscreen make-images [app folder] [framework folder]
//       (defaults: resources/images and resources/KeloComponents.bundle/images)
//
// The pictures are flat vector drawings, so they are made here rather than kept as sources of an
// editor; the build never runs this tool. Icons are drawn in points and written twice, as
// <name>.png (scale 1) and <name>@2x.png (scale 2), the sizes the screens lay them out at; the
// four large pictures above them are single files.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// The folder, album and music drawings use absolute coordinates for a 256-pixel square, so
// changing this alone would move their edges without scaling what is drawn.
constexpr int kIconSize = 256;
constexpr int kLogoWidth = 1280;
constexpr int kLogoHeight = 720;

// The app's palette.
const QColor kNight(0x0B, 0x12, 0x20);
const QColor kNightLight(0x1A, 0x27, 0x42);
const QColor kBlue(0x3B, 0x82, 0xF6);
const QColor kBlueDark(0x25, 0x63, 0xEB);
const QColor kCyan(0x22, 0xD3, 0xEE);
const QColor kViolet(0x8B, 0x5C, 0xF6);
const QColor kPink(0xEC, 0x48, 0x99);
const QColor kAmber(0xFB, 0xBF, 0x24);

// The fill is needed because a new QImage holds undefined pixels; anything a drawing leaves
// uncovered has to be transparent.
QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Shapes start out filled without an outline. A drawing that wants lines sets its own pen, and one
// that sets a pen has to clear it again before its next plain shape.
void begin(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
}

// Painted from back to front, each layer covering part of the one before: the back panel, the
// sheet, the front panel and its highlight.
QImage folder() {
  QImage image = canvas(kIconSize, kIconSize);
  QPainter painter(&image);
  begin(painter);

  // Back panel with its tab.
  QPainterPath back;
  back.moveTo(28, 70);
  // The control point is the corner itself, so the curve rounds it: from (28, 70) by way of (28,
  // 52) to (46, 52) is a corner of 18 pixels.
  back.quadTo(28, 52, 46, 52);
  back.lineTo(98, 52);
  back.quadTo(108, 52, 116, 62);
  back.lineTo(126, 74);
  back.lineTo(210, 74);
  back.quadTo(228, 74, 228, 92);
  back.lineTo(228, 196);
  back.lineTo(28, 196);
  back.closeSubpath();
  painter.setBrush(kBlueDark);
  painter.drawPath(back);

  // A sheet peeking out.
  painter.setBrush(QColor(0xE2, 0xE8, 0xF0));
  // Reaches from y = 84 to 144, but the front panel starts at 102 and is painted later, so 18
  // pixels of the sheet stay visible.
  painter.drawRoundedRect(QRectF(44, 84, 168, 60), 8, 8);

  // Front panel.
  QLinearGradient front(0, 100, 0, 208);
  front.setColorAt(0, kBlue.lighter(115));
  front.setColorAt(1, kBlue);
  painter.setBrush(front);
  painter.drawRoundedRect(QRectF(24, 102, 208, 106), 16, 16);

  // A light edge along the top of the front panel.
  painter.setBrush(QColor(255, 255, 255, 60));
  painter.drawRoundedRect(QRectF(36, 108, 184, 6), 3, 3);
  return image;
}

QImage album() {
  QImage image = canvas(kIconSize, kIconSize);
  QPainter painter(&image);
  begin(painter);

  // Two prints behind the front one: an album rather than a single photo.
  const QRectF print(40, 52, 176, 152);
  // The larger tilt comes first and so lies at the bottom. Negative angles turn counter-clockwise
  // in Qt.
  for (const auto& [angle, colour] : {std::pair{-9.0, kViolet}, std::pair{-4.0, kCyan}}) {
    // Without save and restore the second print would add its tilt to the first, 13 degrees
    // instead of 4.
    painter.save();
    // Moves the print's centre to the origin for the rotation and back again. A bare rotate()
    // would swing the print around the canvas's top left corner.
    painter.translate(print.center());
    painter.rotate(angle);
    painter.translate(-print.center());
    painter.setBrush(colour);
    painter.drawRoundedRect(print, 14, 14);
    painter.restore();
  }

  painter.setBrush(QColor(0xF8, 0xFA, 0xFC));
  painter.drawRoundedRect(print, 14, 14);

  // The picture: sky, sun and two hills.
  const QRectF picture = print.adjusted(12, 12, -12, -12);
  QPainterPath clip;
  clip.addRoundedRect(picture, 8, 8);
  // Stays in force for the rest of the drawing. It rounds the sky's corners and cuts the far hill,
  // whose foot at left + 170 lies beyond the picture's width of 152.
  painter.setClipPath(clip);
  QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
  sky.setColorAt(0, QColor(0x7D, 0xD3, 0xFC));
  sky.setColorAt(1, QColor(0xBA, 0xE6, 0xFD));
  painter.fillRect(picture, sky);
  painter.setBrush(kAmber);
  painter.drawEllipse(QPointF(picture.right() - 38, picture.top() + 34), 16, 16);

  QPainterPath farHill;
  farHill.moveTo(picture.left(), picture.bottom());
  farHill.lineTo(picture.left() + 90, picture.top() + 50);
  farHill.lineTo(picture.left() + 170, picture.bottom());
  farHill.closeSubpath();
  painter.setBrush(QColor(0x10, 0xB9, 0x81));
  painter.drawPath(farHill);

  QPainterPath nearHill;
  nearHill.moveTo(picture.left() + 20, picture.bottom());
  nearHill.lineTo(picture.left() + 44, picture.top() + 78);
  nearHill.lineTo(picture.left() + 80, picture.bottom());
  nearHill.closeSubpath();
  painter.setBrush(QColor(0x05, 0x96, 0x69));
  painter.drawPath(nearHill);
  return image;
}

QImage music() {
  QImage image = canvas(kIconSize, kIconSize);
  QPainter painter(&image);
  begin(painter);

  QLinearGradient tile(0, 0, kIconSize, kIconSize);
  tile.setColorAt(0, kViolet);
  tile.setColorAt(1, kPink);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(16, 16, 224, 224), 44, 44);

  // Two beamed eighth notes.
  painter.setBrush(Qt::white);
  const QPointF leftHead(96, 178);
  const QPointF rightHead(172, 160);
  for (const QPointF& head : {leftHead, rightHead}) {
    // Each head is tilted around its own centre, so the stems that follow are drawn upright again.
    painter.save();
    painter.translate(head);
    painter.rotate(-20);
    painter.drawEllipse(QPointF(0, 0), 24, 17);
    painter.restore();
  }
  // Both stems are 100 pixels long: 178 - 78 on the left and 160 - 60 on the right. Their right
  // edge lies 23 pixels from the head's centre, just inside the head's half width of 24.
  painter.drawRect(QRectF(leftHead.x() + 13, 78, 10, leftHead.y() - 78));
  painter.drawRect(QRectF(rightHead.x() + 13, 60, 10, rightHead.y() - 60));
  QPainterPath beam;
  // Runs from the left stem's outer edge to the right stem's outer edge and is 28 pixels thick.
  // Its rise of 18 equals the difference in height between the two heads, so a change to one head
  // has to be carried over here.
  beam.moveTo(leftHead.x() + 13, 78);
  beam.lineTo(rightHead.x() + 23, 60);
  beam.lineTo(rightHead.x() + 23, 88);
  beam.lineTo(leftHead.x() + 13, 106);
  beam.closeSubpath();
  painter.drawPath(beam);
  return image;
}

// The logo sits above the middle: the app writes its status text below it.
QImage logo() {
  // An opaque format without a clearing fill: the glow below covers the whole rectangle and gives
  // every pixel its first value.
  QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  begin(painter);

  // The lower corners lie about 806 pixels from this centre, beyond the radius of 760, and take
  // the gradient's end colour.
  QRadialGradient glow(QPointF(kLogoWidth / 2.0, 230), 760);
  glow.setColorAt(0, kNightLight);
  glow.setColorAt(1, kNight);
  painter.fillRect(image.rect(), glow);

  // The mark: a screen with a play triangle, and waves beaming to it from its lower left corner.
  const QRectF screen(548, 110, 184, 124);
  painter.setPen(QPen(kCyan, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(screen, 16, 16);
  painter.drawLine(QPointF(612, 252), QPointF(668, 252));

  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  QPainterPath play;
  // Placed by its centre of mass, not by its box: (624 + 674 + 624) / 3 is about 641, close to the
  // screen's middle at 640, so the triangle does not look shifted.
  play.moveTo(624, 146);
  play.lineTo(674, 172);
  play.lineTo(624, 198);
  play.closeSubpath();
  painter.drawPath(play);

  const QPointF source(484, 292);
  painter.setPen(QPen(kBlue, 10, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  for (double radius : {26.0, 50.0, 74.0}) {
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so this is
    // the quarter circle to the upper right of the source.
    painter.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius), 0 * 16, 90 * 16);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBlue);
  painter.drawEllipse(source, 8, 8);

  // The name, "PRO" in the accent colour.
  QFont font("DejaVu Sans");
  // A size in pixels keeps the lettering independent of the image's resolution setting.
  font.setPixelSize(84);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  painter.setFont(font);
  const QString name = "Beamora";
  const QString pro = "PRO";
  // Made after the size, weight and spacing are set, because metrics describe the font as it was
  // when they were created.
  const QFontMetricsF metrics(font, &image);
  const double width = metrics.horizontalAdvance(name) + metrics.horizontalAdvance(pro);
  const double baseline = 380;
  // The two words are centred as one line. Measuring them also keeps the line centred when Qt has
  // to substitute another font.
  double x = (kLogoWidth - width) / 2;
  painter.setPen(Qt::white);
  painter.drawText(QPointF(x, baseline), name);
  x += metrics.horizontalAdvance(name);
  painter.setPen(kCyan);
  painter.drawText(QPointF(x, baseline), pro);
  return image;
}

// ---- Icons and pictures drawn in points, written at scale 1 and 2 ----

// Colours that the screens' named colours use too (resources/colors/colors.json), so that icons
// sit well on them.
const QColor kInk(0x0F, 0x17, 0x2A);        // "Label"
const QColor kSlate(0x64, 0x74, 0x8B);      // "SecondaryLabel"
const QColor kRule(0xCB, 0xD5, 0xE1);       // "Separator"
const QColor kPaper(0xF8, 0xFA, 0xFC);      // "Background"
const QColor kMenuLabel(0xF1, 0xF5, 0xF9);  // "MenuLabel"
const QColor kTeal(0x00, 0xCC, 0xCC);       // the accent: chosen rows, selected tabs
const QColor kRed(0xEF, 0x44, 0x44);
const QColor kGreen(0x10, 0xB9, 0x81);

// Glyphs are designed on a 24 x 24 grid and scaled to the size an icon needs.
constexpr double kGrid = 24;

// The colour a glyph draws with, as lines (2 grid units, round ends) or as filled shapes.
class Ink {
 public:
  // Starts in line mode, and the glyphs count on finding it so. Code that calls fill() therefore
  // ends with stroke(), while polygon() and text() go back by themselves. The painter is only
  // borrowed and has to outlive the Ink.
  Ink(QPainter& painter, QColor colour) : painter_(painter), colour_(colour) { stroke(); }
  QPainter& painter() { return painter_; }
  QColor colour() const { return colour_; }
  // The width is in grid units and scales with the glyph: 2 units in a 22-point icon come to about
  // 1.8 points. A special width lasts until the next stroke(), including the one inside polygon()
  // and text().
  void stroke(double width = 2) {
    painter_.setPen(QPen(colour_, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter_.setBrush(Qt::NoBrush);
  }
  void fill() {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(colour_);
  }
  // Needs at least one point, since the first is read without a check. The points form one path,
  // so the corners are joined round. In fill mode the shape would be filled instead of drawn as a
  // line.
  void line(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.moveTo(*points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point) path.lineTo(*point);
    painter_.drawPath(path);
  }
  // Closes the shape itself, so the first point is not repeated. Afterwards the pen is back at the
  // default width, whatever was set before.
  void polygon(std::initializer_list<QPointF> points) {
    fill();
    painter_.drawPolygon(points.begin(), int(points.size()));
    stroke();
  }
  // Centred text, for the few glyphs that carry a character.
  void text(const QRectF& box, const QString& text, double size) {
    // The size is in grid units like the rest and grows with the painter's scale. Its fraction is
    // cut, because Qt takes whole pixel sizes.
    QFont font("DejaVu Sans");
    font.setPixelSize(int(size));
    font.setBold(true);
    painter_.setFont(font);
    painter_.setPen(colour_);
    painter_.drawText(box, Qt::AlignCenter, text);
    stroke();
  }

 private:
  QPainter& painter_;
  QColor colour_;
};

using Glyph = std::function<void(Ink&)>;
using Drawing = std::function<void(QPainter&, QSizeF)>;  // draws in points on a canvas of that size

void chevronLeft(Ink& ink) {
  ink.line({{15, 5}, {8, 12}, {15, 19}});
}
void chevronRight(Ink& ink) {
  // chevronLeft() mirrored, with 24 - x for each x: 15 becomes 9 and 8 becomes 16.
  ink.line({{9, 5}, {16, 12}, {9, 19}});
}
void chevronDown(Ink& ink) {
  ink.line({{5, 9}, {12, 16}, {19, 9}});
}

void cross(Ink& ink) {
  ink.line({{6, 6}, {18, 18}});
  ink.line({{18, 6}, {6, 18}});
}

void menu(Ink& ink) {
  for (double y : {6.0, 12.0, 18.0}) ink.line({{4, y}, {20, y}});
}

void list(Ink& ink) {
  for (double y : {6.0, 12.0, 18.0}) {
    ink.line({{9, y}, {20, y}});
    ink.fill();
    ink.painter().drawEllipse(QPointF(4.5, y), 1.5, 1.5);
    // Back to lines for the next row; in fill mode there is no pen and its line would not show.
    ink.stroke();
  }
}

void grid(Ink& ink) {
  ink.fill();
  // Squares of 7 units at 4 and 13 leave a gap of 2 between them and a margin of 4 on both sides.
  for (double x : {4.0, 13.0}) {
    for (double y : {4.0, 13.0}) ink.painter().drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
  }
  ink.stroke();
}

void refresh(Ink& ink) {
  // Angles in Qt's arcs: counter-clockwise from three o'clock, in sixteenths of a degree.
  ink.painter().drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
  // The arc starts at 60 degrees and ends at 350, which leaves a gap of 70. The arrowhead sits on
  // the starting end, near (15.5, 6), and points clockwise into the gap.
  ink.polygon({{14.2, 2.6}, {19.6, 5.8}, {14.2, 9.6}});
}

void play(Ink& ink) {
  ink.polygon({{8, 4.5}, {19.5, 12}, {8, 19.5}});
}

void pause(Ink& ink) {
  ink.fill();
  ink.painter().drawRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
  ink.painter().drawRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
  ink.stroke();
}

void previous(Ink& ink) {
  ink.fill();
  ink.painter().drawRoundedRect(QRectF(4.5, 6, 2.5, 12), 1, 1);
  ink.polygon({{19.5, 6}, {8.5, 12}, {19.5, 18}});
}

void next(Ink& ink) {
  ink.fill();
  // previous() mirrored around x = 12: its bar from 4.5 to 7 becomes 17 to 19.5.
  ink.painter().drawRoundedRect(QRectF(17, 6, 2.5, 12), 1, 1);
  ink.polygon({{4.5, 6}, {15.5, 12}, {4.5, 18}});
}

void gear(Ink& ink) {
  QPainter& painter = ink.painter();
  ink.fill();
  for (int tooth = 0; tooth < 8; ++tooth) {
    painter.save();
    // The origin moves to the middle of the grid, so each tooth is the same upright rectangle
    // turned by a further 45 degrees.
    painter.translate(12, 12);
    painter.rotate(tooth * 45);
    painter.drawRoundedRect(QRectF(-2, -10.5, 4, 5), 1, 1);
    painter.restore();
  }
  // A ring of radius 6.5 and width 2.5 covers 5.25 to 7.75 units from the centre, which hides the
  // inner ends of the teeth at 5.5.
  ink.stroke(2.5);
  painter.drawEllipse(QPointF(12, 12), 6.5, 6.5);
  ink.stroke(2);
  painter.drawEllipse(QPointF(12, 12), 2.5, 2.5);
}

// A screen with waves from its lower left corner: send to another device.
void playTo(Ink& ink) {
  // The outline is left open at the lower left, between (3, 9) and (14, 19). The larger wave
  // reaches up to y = 11 and right to x = 11, so it stays clear of both ends.
  ink.line({{3, 9}, {3, 6}, {21, 6}, {21, 19}, {14, 19}});
  QPainter& painter = ink.painter();
  for (double radius : {4.0, 8.0}) {
    painter.drawArc(QRectF(3 - radius, 19 - radius, 2 * radius, 2 * radius), 0, 90 * 16);
  }
  ink.fill();
  painter.drawEllipse(QPointF(3.5, 18.5), 1.5, 1.5);
  ink.stroke();
}

// Leaves the ink in line mode through polygon(), which the arcs in speaker() need.
void speakerBody(Ink& ink) {
  ink.polygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}});
}

void speaker(Ink& ink) {
  speakerBody(ink);
  for (double radius : {4.0, 7.5}) {
    // From 45 degrees below three o'clock to 45 above, so the waves open to the right.
    ink.painter().drawArc(QRectF(12 - radius, 12 - radius, 2 * radius, 2 * radius), -45 * 16, 90 * 16);
  }
}

void speakerMuted(Ink& ink) {
  speakerBody(ink);
  // A second Ink on the same painter changes the painter's pen to red at once, so the caller's ink
  // has to call stroke() at the end to bring its own colour back.
  Ink red(ink.painter(), kRed);
  red.line({{15.5, 9}, {21.5, 15}});
  red.line({{21.5, 9}, {15.5, 15}});
  ink.stroke();
}

void plus(Ink& ink) {
  ink.line({{12, 5}, {12, 19}});
  ink.line({{5, 12}, {19, 12}});
}

void minus(Ink& ink) {
  ink.line({{5, 12}, {19, 12}});
}

void repeat(Ink& ink) {
  ink.line({{4, 12}, {4, 9}, {6, 7}, {19, 7}});
  ink.polygon({{17, 4}, {21, 7}, {17, 10}});
  // The lower half is the upper one turned by half a turn around (12, 12), so (4, 9) becomes (20,
  // 15). A change to one half belongs in the other too.
  ink.line({{20, 12}, {20, 15}, {18, 17}, {5, 17}});
  ink.polygon({{7, 14}, {3, 17}, {7, 20}});
}

void repeatOne(Ink& ink) {
  repeat(ink);
  ink.text(QRectF(8, 7, 8, 10), "1", 7);
}

void shuffle(Ink& ink) {
  QPainterPath rising;
  rising.moveTo(3, 17);
  rising.cubicTo(10, 17, 11, 7, 18, 7);
  QPainterPath falling;
  falling.moveTo(3, 7);
  falling.cubicTo(10, 7, 11, 17, 18, 17);
  // Drawn while the ink is in line mode. With a brush set, the open curves would be filled as
  // areas.
  ink.painter().drawPath(rising);
  ink.painter().drawPath(falling);
  ink.polygon({{17, 4}, {21, 7}, {17, 10}});
  ink.polygon({{17, 14}, {21, 17}, {17, 20}});
}

void check(Ink& ink) {
  ink.line({{7, 12.5}, {10.5, 16}, {17, 8.5}});
}

void wifi(Ink& ink) {
  QPainter& painter = ink.painter();
  for (double radius : {5.0, 10.0, 15.0}) {
    // 80 degrees starting at 50 put the middle of each arc at 90, straight up. The largest has its
    // top at y = 20 - 15 = 5.
    painter.drawArc(QRectF(12 - radius, 20 - radius, 2 * radius, 2 * radius), 50 * 16, 80 * 16);
  }
  ink.fill();
  painter.drawEllipse(QPointF(12, 19.5), 2, 2);
  ink.stroke();
}

void router(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(3, 13, 18, 7), 2, 2);
  ink.line({{7, 13}, {5, 5}});
  ink.line({{17, 13}, {19, 5}});
  ink.fill();
  for (double x : {7.5, 11.0}) ink.painter().drawEllipse(QPointF(x, 16.5), 1.2, 1.2);
  ink.stroke();
}

void computer(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
  ink.line({{12, 16}, {12, 20}});
  ink.line({{7.5, 20}, {16.5, 20}});
}

void television(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(2, 6, 20, 12.5), 1.5, 1.5);
  ink.line({{8, 21}, {16, 21}});
  ink.line({{9, 2.5}, {12, 6}, {15, 2.5}});
}

void phone(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
  ink.fill();
  ink.painter().drawEllipse(QPointF(12, 18), 1.2, 1.2);
  ink.stroke();
}

// A box that serves media: two stacked units with their lights.
void server(Ink& ink) {
  QPainter& painter = ink.painter();
  painter.drawRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
  painter.drawRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
  ink.fill();
  painter.drawEllipse(QPointF(8, 7.5), 1.2, 1.2);
  painter.drawEllipse(QPointF(8, 16.5), 1.2, 1.2);
  ink.stroke();
  ink.line({{12, 7.5}, {16, 7.5}});
  ink.line({{12, 16.5}, {16, 16.5}});
}

void unknown(Ink& ink) {
  ink.painter().drawEllipse(QPointF(12, 12), 9, 9);
  ink.text(QRectF(6, 5, 12, 14), "?", 13);
}

void stick(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(3, 8.5, 13, 7), 2, 2);
  ink.fill();
  ink.painter().drawRect(QRectF(16, 10, 5, 4));
  ink.stroke();
}

void report(Ink& ink) {
  // One continuous line: around the page with its cut corner, then back through (14, 3) to draw
  // the fold.
  ink.line({{14, 3}, {6, 3}, {6, 21}, {18, 21}, {18, 7}, {14, 3}, {14, 7}, {18, 7}});
  for (double y : {11.0, 14.5, 18.0}) ink.line({{9, y}, {15, y}});
}

void user(Ink& ink) {
  QPainter& painter = ink.painter();
  ink.fill();
  painter.drawEllipse(QPointF(12, 8), 4, 4);
  QPainterPath body;
  body.moveTo(4, 21);
  // The curve's top lies at y = 15.75, halfway between its ends at 21 and its control points at 14
  // weighted three to one. The head ends at 12, so a gap remains.
  body.cubicTo(4, 14, 20, 14, 20, 21);
  body.closeSubpath();
  painter.drawPath(body);
  ink.stroke();
}

void people(Ink& ink) {
  ink.stroke(1.5);
  ink.painter().drawEllipse(QPointF(12, 12), 10.5, 10.5);
  ink.painter().save();
  // Read from the last call to the first: the figure's middle goes to the origin, is shrunk to 62
  // percent and is set down at (12, 12.5). That keeps the shoulders inside the ring, about 7.9
  // units from its centre against an inner edge of 9.75.
  ink.painter().translate(12, 12.5);
  ink.painter().scale(0.62, 0.62);
  ink.painter().translate(-12, -12);
  user(ink);
  ink.painter().restore();
}

void group(Ink& ink) {
  QPainter& painter = ink.painter();
  painter.save();
  // The figure's axis at x = 12 lands at 0.8 * 12 - 3.5 = 6.1, and for the second figure at 0.8 *
  // 12 + 8.5 = 18.1. Each placement has its own save and restore, so the second is not shrunk
  // twice.
  painter.translate(-3.5, 1);
  painter.scale(0.8, 0.8);
  user(ink);
  painter.restore();
  painter.save();
  painter.translate(8.5, 1);
  painter.scale(0.8, 0.8);
  user(ink);
  painter.restore();
}

void info(Ink& ink) {
  ink.painter().drawEllipse(QPointF(12, 12), 9, 9);
  ink.line({{12, 11}, {12, 17}});
  ink.fill();
  ink.painter().drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
  ink.stroke();
}

void feedback(Ink& ink) {
  ink.line(
      {{5, 4}, {19, 4}, {21, 6}, {21, 15}, {19, 17}, {11, 17}, {7, 21}, {7, 17}, {5, 17}, {3, 15}, {3, 6}, {5, 4}});
  ink.fill();
  for (double x : {8.0, 12.0, 16.0}) ink.painter().drawEllipse(QPointF(x, 10.5), 1.3, 1.3);
  ink.stroke();
}

void products(Ink& ink) {
  QPainter& painter = ink.painter();
  ink.fill();
  painter.drawRoundedRect(QRectF(3.5, 3.5, 7.5, 7.5), 2, 2);
  painter.drawRoundedRect(QRectF(13, 3.5, 7.5, 7.5), 2, 2);
  painter.drawRoundedRect(QRectF(3.5, 13, 7.5, 7.5), 2, 2);
  ink.stroke();
  // Takes the place of a fourth tile: 16.75 is the middle of 13 to 20.5, the span a tile would
  // have there.
  painter.drawEllipse(QPointF(16.75, 16.75), 3.5, 3.5);
}

void signOut(Ink& ink) {
  ink.line({{11, 4}, {4, 4}, {4, 20}, {11, 20}});
  ink.line({{9, 12}, {20, 12}});
  ink.line({{16, 8}, {20, 12}, {16, 16}});
}

void photo(Ink& ink) {
  QPainter& painter = ink.painter();
  painter.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2, 2);
  ink.polygon({{4, 18}, {9.5, 11}, {13, 15}, {15.5, 12.5}, {20, 18}});
  ink.fill();
  painter.drawEllipse(QPointF(16, 9), 1.8, 1.8);
  ink.stroke();
}

void video(Ink& ink) {
  ink.painter().drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
  ink.polygon({{16.5, 10.5}, {21.5, 7.5}, {21.5, 16.5}, {16.5, 13.5}});
}

void note(Ink& ink) {
  QPainter& painter = ink.painter();
  ink.line({{9, 17}, {9, 5}, {19, 3}, {19, 15}});
  ink.fill();
  painter.drawEllipse(QPointF(6.5, 17.5), 3, 2.5);
  painter.drawEllipse(QPointF(16.5, 15.5), 3, 2.5);
  ink.stroke();
}

// A clapperboard.
void movie(Ink& ink) {
  QPainter& painter = ink.painter();
  painter.drawRoundedRect(QRectF(3, 9.5, 18, 11), 1.5, 1.5);
  ink.polygon({{3, 8}, {20, 3.5}, {20.8, 6.3}, {3.8, 10.8}});
}

void slideShow(Ink& ink) {
  QPainter& painter = ink.painter();
  ink.stroke(1.5);
  painter.drawRoundedRect(QRectF(6, 3, 15, 11), 1.5, 1.5);
  ink.stroke();
  ink.fill();
  // Painted over the rear frame, so just that frame's top and right edges stay visible. The
  // triangle on it is white whatever the ink's colour.
  painter.drawRoundedRect(QRectF(2.5, 8, 15, 12), 2, 2);
  Ink paper(painter, Qt::white);
  paper.polygon({{8.2, 10.8}, {13, 14}, {8.2, 17.2}});
  ink.stroke();
}

void downArrow(Ink& ink) {
  ink.line({{12, 3}, {12, 36}});
  ink.line({{6, 30}, {12, 36}, {18, 30}});
}

void star(QPainter& painter, QPointF centre, double radius) {
  QPolygonF points;
  for (int corner = 0; corner < 10; ++corner) {
    // Ten corners, 36 degrees apart, take turns between the full radius and 45 percent of it. The
    // first lies at -90 degrees, which is the top because y grows downwards: (centre.x, centre.y -
    // radius).
    const double angle = -M_PI / 2 + corner * M_PI / 5;
    const double r = corner % 2 == 0 ? radius : radius * 0.45;
    points << QPointF(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
  }
  painter.drawPolygon(points);
}

// A glyph of `size` points centred on the canvas.
Drawing glyph(Glyph draw, QColor colour, double size) {
  // Captures by value, because the returned drawing is kept in the asset tables and runs long
  // after this call.
  return [draw, colour, size](QPainter& painter, QSizeF canvas) {
    // A 22-point glyph on a 24-point canvas is moved by 1 point and scaled by 22 / 24. The move
    // comes first, since after scale() it would be shrunk as well. The painter is left
    // transformed, so a drawing that uses a glyph draws it last or saves the painter around it.
    painter.translate((canvas.width() - size) / 2, (canvas.height() - size) / 2);
    painter.scale(size / kGrid, size / kGrid);
    Ink ink(painter, colour);
    draw(ink);
  };
}

// A square thumbnail: a rounded tile in a gradient with a white glyph in the middle.
Drawing tile(Glyph draw, QColor from, QColor to) {
  return [draw, from, to](QPainter& painter, QSizeF canvas) {
    QLinearGradient gradient(0, 0, canvas.width(), canvas.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.setBrush(gradient);
    // The shorter side sets the proportions: a 100 x 100 thumbnail gets corners of 12 points and a
    // glyph of 50, a 160 x 80 card gets 9.6 and 40.
    const double corner = std::min(canvas.width(), canvas.height()) * 0.12;
    painter.drawRoundedRect(QRectF(QPointF(0, 0), canvas), corner, corner);
    const double size = std::min(canvas.width(), canvas.height()) * 0.5;
    glyph(draw, Qt::white, size)(painter, canvas);
  };
}

// The backdrop behind an album tile: two cards peeking out above the picture.
Drawing stack(QColor colour, int cards) {
  return [colour, cards](QPainter& painter, QSizeF canvas) {
    const double w = canvas.width();
    const double h = canvas.height();
    const double step = h * 0.06;
    // Draws cards + 1 shapes from the rearmost to the front. On 100 x 100 points with two cards,
    // the rear one starts at y = 0 with 14 points cut off each side, the next at y = 6 with 7, and
    // the front one at y = 12 in full width and in the plain colour.
    for (int card = cards; card >= 0; --card) {
      QColor shade = colour.lighter(100 + card * 25);
      painter.setBrush(shade);
      const double inset = card * w * 0.07;
      painter.drawRoundedRect(QRectF(inset, (cards - card) * step, w - 2 * inset, h - cards * step), 6, 6);
    }
  };
}

Drawing rating(int stars) {
  return [stars](QPainter& painter, QSizeF canvas) {
    // On 80 x 16 points the radius is 7.5 and the stars' centres are 16 apart, at 8, 24 and so on
    // to 72, so neighbours do not touch.
    const double radius = canvas.height() / 2 - 0.5;
    const double pitch = canvas.width() / 5;
    for (int index = 0; index < 5; ++index) {
      // Five stars are drawn in each case; those from index `stars` on take the pale colour, so 2
      // gives two amber and three pale ones.
      painter.setBrush(index < stars ? kAmber : kRule);
      star(painter, QPointF(pitch * (index + 0.5), canvas.height() / 2), radius);
    }
  };
}

Drawing volumePanel() {
  return [](QPainter& painter, QSizeF canvas) {
    const QRectF panel = QRectF(QPointF(0, 0), canvas).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kRule, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(panel, 12, 12);
    // The mute switch is set apart from the volume steps below it.
    painter.setPen(QPen(kRule, 1));
    // The height of the line is the panel's width on purpose: the mute button above it is a square
    // as wide as the panel, so on 44 x 180 points the line runs at y = 44.
    painter.drawLine(QPointF(8, canvas.width()), QPointF(canvas.width() - 8, canvas.width()));
  };
}

Drawing bigPlay() {
  return [](QPainter& painter, QSizeF canvas) {
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    // The pen of 3 adds 1.5 points outside the path, so 2 points of inset leave half a point free
    // at the edge.
    const double radius = canvas.width() / 2 - 2;
    // The night colour again with an alpha of 140 out of 255, so the picture below shows through
    // the disc.
    painter.setBrush(QColor(kNight.red(), kNight.green(), kNight.blue(), 140));
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(centre, radius, radius);
    glyph(play, Qt::white, canvas.width() * 0.5)(painter, canvas);
  };
}

Drawing previewPlaceholder() {
  return [](QPainter& painter, QSizeF canvas) {
    painter.fillRect(QRectF(QPointF(0, 0), canvas), kNightLight);
    glyph(photo, kSlate, canvas.height() * 0.4)(painter, canvas);
  };
}

Drawing youTube() {
  return [](QPainter& painter, QSizeF canvas) {
    painter.setBrush(kRed);
    // 0.16 above, 0.68 for the body and so 0.16 below: the body sits in the vertical middle, where
    // the centred glyph lands too.
    const QRectF body(0, canvas.height() * 0.16, canvas.width(), canvas.height() * 0.68);
    painter.drawRoundedRect(body, body.height() * 0.28, body.height() * 0.28);
    glyph(play, Qt::white, canvas.height() * 0.5)(painter, canvas);
  };
}

// The home screen's logo: the mark of BMA_Logo and the name, on the dark home background.
Drawing wordmark() {
  return [](QPainter& painter, QSizeF canvas) {
    const double h = canvas.height();
    // The mark is laid out in fractions of the height and stays within a square of that side. The
    // same drawing therefore serves both logo shapes, and just the room for the name differs.
    const QRectF screen(h * 0.08, h * 0.18, h * 0.84, h * 0.56);
    painter.setPen(QPen(kCyan, h * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(screen, h * 0.08, h * 0.08);
    painter.drawLine(QPointF(screen.center().x() - h * 0.14, h * 0.86),
                     QPointF(screen.center().x() + h * 0.14, h * 0.86));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QPointF c = screen.center();
    painter.drawPolygon(QPolygonF({QPointF(c.x() - h * 0.1, c.y() - h * 0.13), QPointF(c.x() + h * 0.14, c.y()),
                                   QPointF(c.x() - h * 0.1, c.y() + h * 0.13)}));

    QFont font("DejaVu Sans");
    font.setBold(true);
    const QString name = "Beamora";
    const QString pro = "PRO";
    // On 176 x 50 points the name starts at 55 and has 121 points of room; on 230 x 40 it starts
    // at 44 and has 186.
    const double left = h * 1.1;
    // The largest size that fits the space right of the mark.
    double size = h * 0.6;
    for (;; size -= 0.5) {
      // Metrics do not follow later changes to the font, so they are built anew for each size. The
      // check on 6 ends the search on a very narrow canvas, where the name is then drawn even if
      // it does not fit.
      font.setPixelSize(int(size));
      const QFontMetricsF metrics(font);
      if (metrics.horizontalAdvance(name + pro) <= canvas.width() - left || size < 6) break;
    }
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // Centres the span from ascent to descent. With a height of 50, an ascent of 20 and a descent
    // of 6 the baseline is 32, and the text runs from 12 to 38 around the middle at 25.
    const double baseline = (h + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(Qt::white);
    painter.drawText(QPointF(left, baseline), name);
    painter.setPen(kCyan);
    painter.drawText(QPointF(left + metrics.horizontalAdvance(name), baseline), pro);
  };
}

Drawing checkbox(bool checked) {
  return [checked](QPainter& painter, QSizeF canvas) {
    // One point of inset leaves room for the outline of 1.5 points, which reaches 0.75 beyond its
    // path.
    const QRectF box = QRectF(QPointF(0, 0), canvas).adjusted(1, 1, -1, -1);
    if (checked) {
      // No pen is set here, so the box keeps the state from begin() and is filled without an
      // outline.
      painter.setBrush(kTeal);
      painter.drawRoundedRect(box, 3, 3);
      glyph(check, Qt::white, canvas.width())(painter, canvas);
    } else {
      painter.setPen(QPen(kSlate, 1.5));
      painter.drawRoundedRect(box, 3, 3);
    }
  };
}

Drawing selectionMark(bool selected) {
  return [selected](QPainter& painter, QSizeF canvas) {
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    const double radius = canvas.width() / 2 - 1.5;
    if (selected) {
      painter.setBrush(kTeal);
      // The added 0.75 is half the width of the unselected ring's pen. Both marks therefore end at
      // the same radius, 11.25 on a 24-point canvas, and do not jump in size when toggled.
      painter.drawEllipse(centre, radius + 0.75, radius + 0.75);
      glyph(check, Qt::white, canvas.width())(painter, canvas);
    } else {
      painter.setPen(QPen(kRule, 1.5));
      painter.drawEllipse(centre, radius, radius);
    }
  };
}

void send(Ink& ink) {
  ink.line({{3, 11}, {21, 3}, {14, 21}, {11, 13}, {3, 11}});
  ink.line({{11, 13}, {21, 3}});
}

// A ticket's status: a disc of the status colour, with a white mark for the finished states.
Drawing statusDisc(QColor colour, Glyph mark) {
  return [colour, mark](QPainter& painter, QSizeF canvas) {
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    painter.setBrush(colour);
    painter.drawEllipse(centre, canvas.width() / 2 - 1, canvas.height() / 2 - 1);
    // The mark may be empty, as for "open" and "pending". Calling an empty std::function would
    // throw, hence the test.
    if (mark) glyph(mark, Qt::white, canvas.width() * 0.8)(painter, canvas);
  };
}

struct Asset {
  // Becomes the file name. It may end in ".png", which main() removes before it adds the scale
  // suffix.
  const char* name;
  // Size at scale 1, in points; render() multiplies it by the scale.
  QSizeF points;
  Drawing draw;
};

// Every picture the screens load by name, with the size in points that their layout expects.
std::vector<Asset> assets() {
  const QSizeF bar(24, 24);
  const QSizeF tool(28, 28);
  const QSizeF tab(30, 30);
  const QSizeF cell(22, 22);
  const QSizeF thumb(100, 100);
  // The volume pop-up is as wide as its buttons are high; the mute picture is as wide as the
  // panel, so its three buttons and the value share the height evenly.
  const QSizeF volumeButton(44, 44);
  // A name should appear once in this list, since a second entry would overwrite the first one's
  // files. A glyph's size is given apart from its canvas, which sets the margin: 22 on a 24-point
  // bar leaves 1 point on each side, 24 on a 28-point tool leaves 2.
  return {
      // Navigation bars (white on the dark bar).
      {"Nav_Back", bar, glyph(chevronLeft, Qt::white, 22)},
      {"Adv_Nav_Back", bar, glyph(chevronLeft, Qt::white, 22)},
      {"close", bar, glyph(cross, Qt::white, 20)},
      {"Chevron", bar, glyph(chevronLeft, kInk, 22)},
      {"Nav_Menu", bar, glyph(menu, Qt::white, 22)},
      {"Nav_List", bar, glyph(list, Qt::white, 22)},
      {"Info_refresh", bar, glyph(refresh, Qt::white, 22)},
      {"Nav_View_Arrow", QSizeF(16, 60), glyph(chevronDown, kSlate, 14)},
      {"people", QSizeF(40, 40), glyph(people, Qt::white, 34)},
      // The playback toolbar.
      {"TabBar_Settings", tool, glyph(gear, kInk, 24)},
      {"TabBar_Prev", tool, glyph(previous, kInk, 24)},
      {"TabBar_Play", tool, glyph(play, kInk, 24)},
      {"TabBar_Pause", tool, glyph(pause, kInk, 24)},
      {"TabBar_Next", tool, glyph(next, kInk, 24)},
      {"TabBar_PlayTo", tool, glyph(playTo, kInk, 24)},
      {"TableView_Volume_Normal", tool, glyph(speaker, kInk, 24)},
      {"TableView_Volume_Disable", tool, glyph(speaker, kRule, 24)},
      {"TableView_Music_Repeat", tool, glyph(repeat, kInk, 24)},
      {"TableView_Music_RepeatOne", tool, glyph(repeatOne, kInk, 24)},
      {"TableView_Music_Shuffle", tool, glyph(shuffle, kInk, 24)},
      {"TableView_Play", QSizeF(80, 80), bigPlay()},
      {"Preview_Default", QSizeF(320, 240), previewPlaceholder()},
      // The volume pop-up.
      {"TableView_VolumeControl_bg", QSizeF(44, 180), volumePanel()},
      {"TableView_VolumeControl_1", volumeButton, glyph(plus, kInk, 22)},
      {"TableView_VolumeControl_2", volumeButton, glyph(minus, kInk, 22)},
      {"TableView_VolumeControl_3", volumeButton, glyph(speaker, kInk, 22)},
      {"TableView_VolumeControl_4", volumeButton, glyph(speakerMuted, kInk, 22)},
      // Media lists and their tabs.
      {"TableView_Subm_List", bar, glyph(list, kInk, 20)},
      {"TableView_Subm_Thumb", bar, glyph(grid, kInk, 20)},
      {"selectedIcon", bar, selectionMark(true)},
      {"TableView_UnSelected", bar, selectionMark(false)},
      {"NewTab_Photos_Normal", tab, glyph(photo, kSlate, 26)},
      {"NewTab_Photos_Selected", tab, glyph(photo, kTeal, 26)},
      {"NewTab_Video_Normal", tab, glyph(video, kSlate, 26)},
      {"NewTab_Video_Selected", tab, glyph(video, kTeal, 26)},
      {"NewTab_Music_Normal", tab, glyph(note, kSlate, 26)},
      {"NewTab_Music_Selected", tab, glyph(note, kTeal, 26)},
      {"NewTab_Movie_Normal", tab, glyph(movie, kSlate, 26)},
      {"NewTab_Movie_Selected", tab, glyph(movie, kTeal, 26)},
      {"TabBar_SlideShow", tab, glyph(slideShow, kSlate, 26)},
      {"TabBar_SlideShow_Selected", tab, glyph(slideShow, kTeal, 26)},
      {"Thumb_Album_Default", thumb, tile(photo, kBlue, kBlueDark)},
      {"Thumb_Timeline_Video_Default", thumb, tile(video, kCyan, kBlue)},
      {"Thumb_Movie_Default", thumb, tile(movie, kViolet, kBlueDark)},
      {"Thumb_TVShow_Default", thumb, tile(television, kPink, kViolet)},
      {"Thumb_TVShow_Default_hor", QSizeF(160, 100), tile(television, kPink, kViolet)},
      {"Thumb_Face_Default", thumb, tile(user, kAmber, kPink)},
      {"Thumb_PersonGroups", thumb, tile(group, kAmber, kPink)},
      {"Thumb_Album", thumb, stack(kBlue, 2)},
      {"Thumb_Places", thumb, stack(kGreen, 2)},
      {"Thumb_Timeline", thumb, stack(kViolet, 2)},
      {"Thumb_Face", thumb, stack(kAmber, 1)},
      {"Thumb_Faces", thumb, stack(kAmber, 2)},
      {"Thumb_Rate1", QSizeF(80, 16), rating(1)},
      {"Thumb_Rate2", QSizeF(80, 16), rating(2)},
      {"Thumb_Rate3", QSizeF(80, 16), rating(3)},
      {"Thumb_Rate4", QSizeF(80, 16), rating(4)},
      {"Thumb_Rate5", QSizeF(80, 16), rating(5)},
      {"arrow.png", QSizeF(24, 40), glyph(downArrow, kSlate, 24)},
      // Devices and the connection check.
      {"Info_router_enable", cell, glyph(router, kInk, 22)},
      {"Info_pc_enable", cell, glyph(computer, kInk, 22)},
      {"Info_tv_enable", cell, glyph(television, kInk, 22)},
      {"Info_mobile_enable", cell, glyph(phone, kInk, 22)},
      {"Info_HBX_enable", cell, glyph(server, kInk, 22)},
      {"Info_unknown_enable", cell, glyph(unknown, kInk, 22)},
      {"Info_wifi_enable", cell, glyph(wifi, kTeal, 22)},
      {"Info_wifi_disable", cell, glyph(wifi, kRule, 22)},
      {"info_stick", tool, glyph(stick, kTeal, 26)},
      {"info_report", tool, glyph(report, kBlue, 26)},
      {"checkbox_unchecked", QSizeF(18, 18), checkbox(false)},
      {"checkbox_checked", QSizeF(18, 18), checkbox(true)},
      // The home screen, its source tree and its drawer (light on the dark home background).
      {"LogoWorldWild", QSizeF(176, 50), wordmark()},
      {"LogoChinese", QSizeF(230, 40), wordmark()},
      {"LeftDrawer_Local", QSizeF(32, 32), glyph(phone, Qt::white, 30)},
      {"LeftDrawer_HBX", QSizeF(32, 32), glyph(computer, Qt::white, 30)},
      {"Logo_YouTube", QSizeF(32, 32), youTube()},
      {"LeftDrawer_Arrow1", QSizeF(16, 16), glyph(chevronRight, Qt::white, 16)},
      {"LeftDrawer_Arrow2", QSizeF(16, 16), glyph(chevronDown, Qt::white, 16)},
      {"Icon_Arrow_Right", QSizeF(16, 16), glyph(chevronRight, Qt::white, 16)},
      {"User", bar, glyph(user, kMenuLabel, 22)},
      {"Settings_black", bar, glyph(gear, kMenuLabel, 22)},
      {"MoreProducts", bar, glyph(products, kMenuLabel, 22)},
      {"Info", bar, glyph(info, kMenuLabel, 22)},
      {"Feedback", bar, glyph(feedback, kMenuLabel, 22)},
      {"Sign_Out", bar, glyph(signOut, kMenuLabel, 22)},
      {"Kelo_Hearthbox", QSizeF(120, 120), tile(server, kNightLight, kBlueDark)},
  };
}

// The framework's own pictures, for its bundle (KeloComponents.bundle): the support screens'
// bars, ticket states and chat avatars, and the product screens' bars and cards.
std::vector<Asset> frameworkAssets() {
  const QSizeF bar(24, 24);
  const QSizeF status(18, 18);
  const QSizeF avatar(36, 36);
  const QSizeF card(160, 80);
  // "Chevron" and "Adv_Nav_Back" are in the other list as well. They do not collide, because
  // main() writes the two lists to separate folders.
  return {
      {"back", bar, glyph(chevronLeft, kInk, 22)},     {"send", bar, glyph(send, kBlue, 22)},
      {"open", status, statusDisc(kBlue, nullptr)},    {"pending", status, statusDisc(kAmber, nullptr)},
      {"resolved", status, statusDisc(kGreen, check)}, {"closed", status, statusDisc(kSlate, cross)},
      {"kelo", avatar, tile(feedback, kTeal, kBlue)},  {"customer", avatar, tile(user, kAmber, kPink)},
      {"Chevron", bar, glyph(chevronLeft, kInk, 22)},  {"Adv_Nav_Back", bar, glyph(chevronLeft, Qt::white, 22)},
      // The more-products cards.
      {"Product_Vault", card, tile(server, kBlue, kViolet)},
      {"Product_Vault_Backup", card, tile(refresh, kBlue, kViolet)},
      {"Product_Scan", card, tile(photo, kCyan, kBlue)},
      {"Product_Beamora", card, tile(playTo, kNightLight, kCyan)},
      {"Product_Beamora_Music", card, tile(note, kNightLight, kCyan)},
      {"Product_Tips", card, tile(info, kAmber, kPink)},
      {"Product_Stick", card, tile(stick, kViolet, kPink)},
      {"Product_Recorder", card, tile(video, kPink, kAmber)},
  };
}

QImage render(const Asset& asset, int scale) {
  // The size is rounded, not cut, so a product that falls just short of a whole number does not
  // lose a pixel.
  QImage image =
      canvas(int(std::lround(asset.points.width() * scale)), int(std::lround(asset.points.height() * scale)));
  QPainter painter(&image);
  // A fresh painter for each picture: pens, clips and transforms left by one drawing cannot reach
  // the next.
  begin(painter);
  // Set before the drawing runs, which can then work in points at both scales. The shapes are
  // drawn again for scale 2, not enlarged from pixels, so they stay sharp.
  painter.scale(scale, scale);
  asset.draw(painter, asset.points);
  return image;
}

// Written paths go to standard output and failures to standard error, so the output of a run is
// the list of files made.
bool save(const QImage& image, const QString& path) {
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "make-images: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Text needs an application object, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  const QString folderPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/images");
  const QString frameworkPath =
      argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("resources/KeloComponents.bundle/images");
  QDir output(folderPath);
  QDir frameworkOutput(frameworkPath);
  for (const auto& [dir, path] : {std::pair{&output, folderPath}, std::pair{&frameworkOutput, frameworkPath}}) {
    // Creates missing parent folders too and succeeds when the folder is already there. Both
    // folders are made before the first picture, so a bad path stops the run with nothing written.
    if (!dir->mkpath(".")) {
      std::fprintf(stderr, "make-images: cannot create %s\n", qPrintable(path));
      return 1;
    }
  }
  // These names carry their extension and the drawings fix their own pixel size, so they skip
  // render() and get no @2x file.
  const std::pair<const char*, std::function<QImage()>> images[] = {
      {"Thumb_Folder.png", folder},
      {"BMA_Logo.png", logo},
      {"albumIcon.png", album},
      {"Thumb_Music_Default.png", music},
  };
  for (const auto& [name, draw] : images) {
    // The first failed write ends the run with status 1; files written up to then stay in place.
    if (!save(draw(), output.filePath(name))) return 1;
  }
  // Pairs each folder with its list, so one loop writes the app's pictures and then the
  // framework's.
  for (const auto& [dir, list] : {std::pair{&output, assets()}, std::pair{&frameworkOutput, frameworkAssets()}}) {
    for (const Asset& asset : list) {
      QString base = asset.name;
      if (base.endsWith(".png")) base.chop(4);
      if (!save(render(asset, 1), dir->filePath(base + ".png"))) return 1;
      if (!save(render(asset, 2), dir->filePath(base + "@2x.png"))) return 1;
    }
  }
  return 0;
}
