// Draws the app's image resources. Run by hand when the artwork changes, then commit the files:
//
//   make-images [output folder]        (default: resources/images)
//
// The pictures are flat vector drawings, so they are made here rather than kept as sources of an
// editor; the build never runs this tool.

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
#include <QRadialGradient>
#include <QString>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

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

QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void begin(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
}

QImage folder() {
  QImage image = canvas(kIconSize, kIconSize);
  QPainter painter(&image);
  begin(painter);

  // Back panel with its tab.
  QPainterPath back;
  back.moveTo(28, 70);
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
  for (const auto& [angle, colour] : {std::pair{-9.0, kViolet}, std::pair{-4.0, kCyan}}) {
    painter.save();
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
    painter.save();
    painter.translate(head);
    painter.rotate(-20);
    painter.drawEllipse(QPointF(0, 0), 24, 17);
    painter.restore();
  }
  painter.drawRect(QRectF(leftHead.x() + 13, 78, 10, leftHead.y() - 78));
  painter.drawRect(QRectF(rightHead.x() + 13, 60, 10, rightHead.y() - 60));
  QPainterPath beam;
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
  QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  begin(painter);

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
  play.moveTo(624, 146);
  play.lineTo(674, 172);
  play.lineTo(624, 198);
  play.closeSubpath();
  painter.drawPath(play);

  const QPointF source(484, 292);
  painter.setPen(QPen(kBlue, 10, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  for (double radius : {26.0, 50.0, 74.0}) {
    painter.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius), 0 * 16, 90 * 16);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBlue);
  painter.drawEllipse(source, 8, 8);

  // The name, "PRO" in the accent colour.
  QFont font("DejaVu Sans");
  font.setPixelSize(84);
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  painter.setFont(font);
  const QString name = "Beamora";
  const QString pro = "PRO";
  const QFontMetricsF metrics(font, &image);
  const double width = metrics.horizontalAdvance(name) + metrics.horizontalAdvance(pro);
  const double baseline = 380;
  double x = (kLogoWidth - width) / 2;
  painter.setPen(Qt::white);
  painter.drawText(QPointF(x, baseline), name);
  x += metrics.horizontalAdvance(name);
  painter.setPen(kCyan);
  painter.drawText(QPointF(x, baseline), pro);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Text needs an application object, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  const QString folderPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/images");
  QDir output(folderPath);
  if (!output.mkpath(".")) {
    std::fprintf(stderr, "make-images: cannot create %s\n", qPrintable(folderPath));
    return 1;
  }
  const std::pair<const char*, std::function<QImage()>> images[] = {
      {"Thumb_Folder.png", folder},
      {"BMA_Logo.png", logo},
      {"albumIcon.png", album},
      {"Thumb_Music_Default.png", music},
  };
  for (const auto& [name, draw] : images) {
    const QString path = output.filePath(name);
    if (!draw().save(path, "PNG")) {
      std::fprintf(stderr, "make-images: cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}
