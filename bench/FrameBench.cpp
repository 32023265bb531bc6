// One frame of a phone-sized screen (390 × 844 points at scale 3) with real text: a header of ten
// labels, then twenty list rows of a thumbnail, a title and a subtitle (50 labels and 20 image
// views in all), placed by constraints, the shape of the media lists.
//
// BM_Frame: what a frame costs when the screen changes: a constant moves every row (as when a bar
// shows or hides), the layout pass solves it, and display::Renderer paints the tree into a new
// image, text included.
// BM_PaintOnly: the same paint with nothing changed.
// BM_QtReference: QPainter painting the same texts (same fonts, same places) and images straight
// into a new image, without any view tree: the floor for this frame.
// At the end the ratio of the two is printed, and the frame's time against the 16.7 ms a frame has
// at 60 Hz.
#include "platform/display/Renderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/QtFont.h"
#include "platform/graphics/QtImage.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"

#include <benchmark/benchmark.h>

#include "bench/MillisecondsReporter.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::LayoutConstraint;
using ui::LayoutConstraintPtr;
using ui::LayoutItemPtr;
using A = ui::LayoutAttribute;
using R = ui::LayoutRelation;

constexpr graphics::Size kScreen{390, 844};
constexpr double kScale = 3;
constexpr int kHeaderLabels = 10;
constexpr int kRows = 20;
constexpr double kThumbnail = 28;
constexpr double kFrameBudgetMs = 1000.0 / 60;

LayoutConstraintPtr constrain(const LayoutItemPtr& a, A attributeA, R relation, const LayoutItemPtr& b, A attributeB,
                              double constant = 0) {
  auto constraint = LayoutConstraint::make(a, attributeA, relation, b, attributeB, 1, constant);
  constraint->setActive(true);
  return constraint;
}

struct Screen {
  ui::ViewPtr root;
  LayoutConstraintPtr firstRowTop;
  std::vector<std::shared_ptr<ui::Label>> labels;
  std::vector<std::shared_ptr<ui::ImageView>> images;
};

template <typename T>
std::shared_ptr<T> add(Screen& screen, std::shared_ptr<T> view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  screen.root->addSubview(view);
  return view;
}

std::shared_ptr<ui::Label> label(Screen& screen, const std::string& text, const graphics::Font& font) {
  auto view = add(screen, ui::Label::make());
  view->setText(text);
  view->setFont(font);
  view->setTextColor({0.06, 0.09, 0.16, 1});
  screen.labels.push_back(view);
  return view;
}

Screen buildScreen() {
  Screen screen;
  screen.root = ui::View::make({{0, 0}, kScreen});
  screen.root->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  screen.root->setSafeAreaInsets({47, 0, 34, 0});
  const ui::ViewPtr& root = screen.root;
  LayoutItemPtr above = root->safeAreaLayoutGuide();
  A aboveEdge = A::top;
  for (int i = 0; i < kHeaderLabels; ++i) {
    auto header = label(screen, "Header line " + std::to_string(i), graphics::Font::system(12));
    constrain(header, A::top, R::equal, above, aboveEdge, 2);
    constrain(header, A::leading, R::equal, root, A::leading, 16);
    constrain(header, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    above = header;
    aboveEdge = A::bottom;
  }
  for (int i = 0; i < kRows; ++i) {
    auto image = add(screen, std::make_shared<ui::ImageView>());
    image->setImage(graphics::Image::solid({40, 40}, {0.2 + 0.03 * i, 0.4, 0.8 - 0.02 * i, 1}, true, kScale));
    screen.images.push_back(image);
    auto top = constrain(image, A::top, R::equal, above, aboveEdge, 4);
    if (i == 0) screen.firstRowTop = top;
    constrain(image, A::leading, R::equal, root, A::leading, 16);
    constrain(image, A::width, R::equal, image, A::height);
    LayoutConstraint::make(image, A::width, R::equal, kThumbnail)->setActive(true);
    auto title = label(screen, "Track " + std::to_string(i) + " - A fairly long song title", graphics::Font::system(13));
    constrain(title, A::leading, R::equal, image, A::trailing, 8);
    constrain(title, A::top, R::equal, image, A::top);
    constrain(title, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    auto subtitle = label(screen, "Artist " + std::to_string(i), graphics::Font::system(11));
    constrain(subtitle, A::leading, R::equal, title, A::leading);
    constrain(subtitle, A::top, R::equal, title, A::bottom, 0);
    constrain(subtitle, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    above = image;
    aboveEdge = A::bottom;
  }
  screen.root->layoutIfNeeded();
  return screen;
}

Screen& screen() {
  static Screen instance = buildScreen();
  return instance;
}

void BM_Frame(benchmark::State& state) {
  Screen& s = screen();
  const display::Renderer renderer;
  bool down = false;
  for (auto _ : state) {
    down = !down;
    s.firstRowTop->setConstant(down ? 12 : 4);
    s.root->layoutIfNeeded();
    QImage image = renderer.render(*s.root, kScreen, kScale);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

// The paint alone, nothing changed: the tree walk and the drawers against BM_QtReference.
void BM_PaintOnly(benchmark::State& state) {
  Screen& s = screen();
  const display::Renderer renderer;
  for (auto _ : state) {
    QImage image = renderer.render(*s.root, kScreen, kScale);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond);

QFont qtFont(const graphics::Font& font, const QPaintDevice& device) {
  QFont qfont = graphics::qtFont(font);
  qfont.setPointSizeF(font.size() * 72.0 / device.logicalDpiY());
  return qfont;
}

// The same content as Qt would paint it by hand: every text at its label's place, baseline from
// the font's ascent, and every image in its frame.
void BM_QtReference(benchmark::State& state) {
  Screen& s = screen();
  struct Text {
    QFont font;
    QPointF baseline;
    QString text;
  };
  std::vector<Text> texts;
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  for (const auto& label : s.labels) {
    const QFont font = qtFont(label->font(), probe);
    const graphics::Rect frame = label->frame();
    const double ascent = QFontMetricsF(font, &probe).ascent();
    texts.push_back({font, QPointF(frame.origin.x, frame.origin.y + ascent), QString::fromStdString(label->text())});
  }
  std::vector<std::pair<QRectF, QImage>> images;
  for (const auto& view : s.images) {
    const graphics::Rect f = view->frame();
    images.emplace_back(QRectF(f.origin.x, f.origin.y, f.size.width, f.size.height), graphics::qtImage(*view->image()));
  }
  for (auto _ : state) {
    QImage image(int(kScreen.width * kScale), int(kScreen.height * kScale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.scale(kScale, kScale);
      painter.fillRect(QRectF(0, 0, kScreen.width, kScreen.height), Qt::white);
      painter.setPen(QColor::fromRgbF(0.06f, 0.09f, 0.16f));
      for (const Text& text : texts) {
        painter.setFont(text.font);
        painter.drawText(text.baseline, text.text);
      }
      for (const auto& [rect, pixels] : images) painter.drawImage(rect, pixels);
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QtReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  dispatch::main().useVirtualClock();  // the views schedule layout passes that nothing here runs
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MillisecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.milliseconds.find("BM_Frame");
  const auto reference = reporter.milliseconds.find("BM_QtReference");
  if (ours != reporter.milliseconds.end() && reference != reporter.milliseconds.end() && reference->second > 0) {
    std::printf("layout + paint %.2f ms per frame (%.0f%% of the %.1f ms frame budget), %.2fx Qt painting alone (%.2f ms)\n",
                ours->second, 100 * ours->second / kFrameBudgetMs, kFrameBudgetMs, ours->second / reference->second,
                reference->second);
  }
  benchmark::Shutdown();
  return 0;
}
