// Painting one frame of a phone-sized screen (390 × 844 points at scale 3): a header of ten
// label-like views, then twenty list rows of an image and two label-like views (50 label-like
// views with rounded coloured backgrounds and 20 image views with 120 × 120-pixel thumbnails in
// all), the shape of the media lists.
//
// BM_Renderer: display::Renderer walking the view tree into a new image.
// BM_QPainterReference: QPainter painting the same rectangles and images straight into a new
// image, with the thumbnails already in Qt's own format: the floor for this frame.
// At the end the ratio of the two is printed, and the renderer's time against the 16.7 ms a
// frame has at 60 Hz (layout and paint together).
#include "platform/display/Renderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <benchmark/benchmark.h>

#include "bench/MillisecondsReporter.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr graphics::Size kScreen{390, 844};
constexpr double kScale = 3;
constexpr int kHeaderLabels = 10;
constexpr int kRows = 20;
constexpr double kThumbnail = 40;  // points
constexpr double kFrameBudgetMs = 1000.0 / 60;

struct Box {
  graphics::Rect frame;  // in the screen's space
  graphics::Color color;
};

// The same screen twice: as a view tree, and as the flat list of what the reference paints.
struct Screen {
  ui::ViewPtr root;
  std::vector<Box> labels;
  std::vector<graphics::Rect> imageFrames;
  std::vector<QImage> thumbnails;
};

graphics::Color shade(int i) {
  return {0.2 + 0.03 * (i % 20), 0.4, 0.8 - 0.02 * (i % 20), 1};
}

QImage thumbnailPixels(int i) {
  QImage image(120, 120, QImage::Format_RGB32);
  image.fill(QColor::fromRgb(40 + 10 * i, 120, 200 - 5 * i));
  QPainter painter(&image);
  painter.fillRect(30, 30, 60, 60, Qt::white);
  return image;
}

Screen makeScreen() {
  Screen screen;
  screen.root = ui::View::make({{0, 0}, kScreen});
  screen.root->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  auto addLabel = [&](const ui::ViewPtr& parent, graphics::Rect frame, graphics::Point offset) {
    const graphics::Color color = shade(int(screen.labels.size()));
    auto label = ui::View::make(frame);
    label->setBackgroundColor(color);
    label->setCornerRadius(4);
    parent->addSubview(label);
    screen.labels.push_back({{{frame.origin.x + offset.x, frame.origin.y + offset.y}, frame.size}, color});
  };
  for (int i = 0; i < kHeaderLabels; ++i) {
    addLabel(screen.root, {{16 + 36.0 * i, 8}, {30, 17}}, {0, 0});
  }
  for (int row = 0; row < kRows; ++row) {
    const graphics::Point origin{0, 40 + 40.0 * row};
    auto cell = ui::View::make({origin, {kScreen.width, 40}});
    screen.root->addSubview(cell);
    auto imageView = std::make_shared<ui::ImageView>();
    imageView->setFrame({{16, 0}, {kThumbnail, kThumbnail}});
    const QImage pixels = thumbnailPixels(row);
    // Decoded from a file, as thumbnails reach the views.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    imageView->setImage(graphics::Image::decode({reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size())}));
    cell->addSubview(imageView);
    screen.imageFrames.push_back({{16 + origin.x, origin.y}, {kThumbnail, kThumbnail}});
    screen.thumbnails.push_back(pixels);
    addLabel(cell, {{64, 2}, {220, 17}}, origin);
    addLabel(cell, {{64, 21}, {140, 15}}, origin);
  }
  return screen;
}

Screen& screen() {
  static Screen instance = makeScreen();
  return instance;
}

void BM_Renderer(benchmark::State& state) {
  Screen& s = screen();
  const display::Renderer renderer;
  for (auto _ : state) {
    QImage image = renderer.render(*s.root, kScreen, kScale);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Renderer)->Unit(benchmark::kMillisecond);

void BM_QPainterReference(benchmark::State& state) {
  Screen& s = screen();
  for (auto _ : state) {
    QImage image(int(kScreen.width * kScale), int(kScreen.height * kScale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.scale(kScale, kScale);
      painter.fillRect(QRectF(0, 0, kScreen.width, kScreen.height), Qt::white);
      for (const Box& box : s.labels) {
        QPainterPath path;
        const QRectF rect(box.frame.origin.x, box.frame.origin.y, box.frame.size.width, box.frame.size.height);
        path.addRoundedRect(rect, 4, 4);
        painter.fillPath(path, QColor::fromRgbF(float(box.color.red), float(box.color.green), float(box.color.blue)));
      }
      for (size_t i = 0; i < s.imageFrames.size(); ++i) {
        const graphics::Rect& f = s.imageFrames[i];
        painter.drawImage(QRectF(f.origin.x, f.origin.y, f.size.width, f.size.height), s.thumbnails[i]);
      }
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_QPainterReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  dispatch::main().useVirtualClock();  // the views schedule layout passes that nothing here runs
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MillisecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.milliseconds.find("BM_Renderer");
  const auto reference = reporter.milliseconds.find("BM_QPainterReference");
  if (ours != reporter.milliseconds.end() && reference != reporter.milliseconds.end() && reference->second > 0) {
    std::printf("renderer %.2f ms per frame (%.0f%% of the %.1f ms frame budget), %.2fx QPainter alone (%.2f ms)\n",
                ours->second, 100 * ours->second / kFrameBudgetMs, kFrameBudgetMs, ours->second / reference->second,
                reference->second);
  }
  benchmark::Shutdown();
  return 0;
}
