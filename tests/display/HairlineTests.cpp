#include "platform/display/Renderer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace displaytest;

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// The screen scales a desktop gives: plain, and the fractional and whole ones of dense screens.
constexpr double kScales[] = {1, 1.25, 1.5, 2};

// The two ways a view tree reaches pixels: a snapshot (smoothed) and the window (unsmoothed, the
// scale as the canvas's device pixel ratio).
enum class Paint { snapshot, window };

const char* paintName(Paint paint) {
  return paint == Paint::snapshot ? "snapshot" : "window";
}

QImage paintTree(ui::View& root, graphics::Size size, double scale, Paint paint) {
  if (paint == Paint::snapshot) return display::Renderer().render(root, size, scale);
  QImage image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  QPainter painter(&image);
  const display::Renderer renderer;
  renderer.clear(root, painter, Qt::black);
  renderer.paint(root, painter);
  return image;
}

// The rows of pixels in column `x` that show `colour` (within a little), top to bottom.
std::vector<int> rowsOf(const QImage& image, int x, const Rgba& colour) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    if (pixelNear(image, x, y, colour, 3)) rows.push_back(y);
  }
  return rows;
}

// The columns of pixels in row `y` that show `colour` (within a little), left to right.
std::vector<int> columnsOf(const QImage& image, int y, const Rgba& colour) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    if (pixelNear(image, x, y, colour, 3)) columns.push_back(x);
  }
  return columns;
}

struct Rows : ui::TableViewDataSource {
  explicit Rows(int count = 4) : count(count) {}
  int numberOfRows(ui::TableView&, int) override { return count; }
  ui::TableViewCellPtr cellForRow(ui::TableView& table, const ui::IndexPath& path) override {
    return table.dequeueReusableCell("cell", path);
  }
  int count;
};

constexpr graphics::Size kTableSize{200, 4 * 44};

// `table` laid out with `rows`; returns the pixel its separators are drawn in.
Rgba showRows(ui::TableView& table, const std::shared_ptr<Rows>& rows) {
  table.registerCell("cell", [] { return ui::TableViewCell::make(); });
  table.setDataSource(rows);
  table.layoutIfNeeded();
  const graphics::Color separator = table.separatorColor();
  return {int(std::lround(separator.red * 255)), int(std::lround(separator.green * 255)),
          int(std::lround(separator.blue * 255)), 255};
}

// A list's rows are parted by 0.5 pt lines: at every scale each shows as one row of pixels in the
// separator's own colour, the last row of pixels of its cell, painted whole (not a faint tint of
// half a pixel, and not nothing, as at scale 1 when the window painted it unsmoothed).
TEST(Hairline, ATablesSeparatorsShowAsOneFullPixelRowAtEveryScale) {
  auto rows = std::make_shared<Rows>();
  auto table = ui::TableView::make({{0, 0}, kTableSize});
  const Rgba separatorPixel = showRows(*table, rows);

  for (const double scale : kScales) {
    for (const Paint paint : {Paint::snapshot, Paint::window}) {
      SCOPED_TRACE(std::to_string(scale) + " " + paintName(paint));
      const QImage image = paintTree(*table, kTableSize, scale, paint);
      ASSERT_FALSE(image.isNull());
      // Right of the separators' left inset.
      const int x = int(kTableSize.width / 2 * scale);
      std::vector<int> expected;
      for (int row = 1; row <= 4; ++row) expected.push_back(int(std::ceil(row * 44 * scale - 1e-9)) - 1);
      EXPECT_EQ(rowsOf(image, x, separatorPixel), expected);
      // Nothing else in the column is tinted: above and below each line the cells' white.
      for (const int y : expected) {
        EXPECT_TRUE(pixelNear(image, x, y - 1, kWhitePixel));
        if (y + 1 < image.height()) {
          EXPECT_TRUE(pixelNear(image, x, y + 1, kWhitePixel));
        }
      }
      // The line runs from the inset to the table's right edge.
      const auto line = columnsOf(image, expected.front(), separatorPixel);
      ASSERT_FALSE(line.empty());
      EXPECT_NEAR(line.front(), ui::TableViewCell::textMargin * scale, 1);
      EXPECT_EQ(line.back(), image.width() - 1);
    }
  }
}

// A list left at rest between device pixels (a glide or a drag ends where it ends) still shows
// every separator, whole, on the last row of pixels that its own cell paints: not on the row that
// the cell below paints over, nor cut off by its cell's clip.
TEST(Hairline, SeparatorsShowWhereverTheListComesToRest) {
  auto rows = std::make_shared<Rows>(12);
  auto table = ui::TableView::make({{0, 0}, kTableSize});
  const Rgba separatorPixel = showRows(*table, rows);

  for (const double offset : {0.3, 0.6, 0.7, 0.9, 13.35, 57.65, 101.2}) {
    table->setContentOffset({0, offset});
    table->layoutIfNeeded();
    for (const double scale : kScales) {
      for (const Paint paint : {Paint::snapshot, Paint::window}) {
        SCOPED_TRACE(std::to_string(offset) + " at " + std::to_string(scale) + " " + paintName(paint));
        const QImage image = paintTree(*table, kTableSize, scale, paint);
        ASSERT_FALSE(image.isNull());
        const int x = int(kTableSize.width / 2 * scale);
        // Each cell's last row of pixels: the last whose middle lies above the cell's bottom.
        std::vector<int> expected;
        for (int row = 1; row <= rows->count; ++row) {
          const double bottom = (row * 44 - offset) * scale;
          const int last = int(std::ceil(bottom - 0.5)) - 1;
          if (bottom > 0 && last >= 0 && last < image.height()) expected.push_back(last);
        }
        EXPECT_EQ(rowsOf(image, x, separatorPixel), expected);
      }
    }
  }
}

// Any view's fill or border thinner than a device pixel is drawn one device pixel thick, across or
// along; thicker ones are drawn as they are.
TEST(Hairline, ThinFillsAndBordersOfAnyViewAreOneDevicePixel) {
  constexpr graphics::Size kSize{40, 40};
  for (const double scale : kScales) {
    for (const Paint paint : {Paint::snapshot, Paint::window}) {
      SCOPED_TRACE(std::to_string(scale) + " " + paintName(paint));
      auto root = ui::View::make({{0, 0}, kSize});
      root->setBackgroundColor(kWhite);
      // A vertical hairline at x = 10.25 and a horizontal one at y = 20.5, a quarter point thick.
      auto column = ui::View::make({{10.25, 0}, {0.25, 40}});
      column->setBackgroundColor(kRed);
      root->addSubview(column);
      auto row = ui::View::make({{0, 20.5}, {40, 0.25}});
      row->setBackgroundColor(kBlue);
      root->addSubview(row);
      // A box at whole points with a 0.5 pt border.
      auto box = ui::View::make({{24, 4}, {12, 12}});
      box->setBorderWidth(0.5);
      box->setBorderColor(kGreen);
      root->addSubview(box);

      const QImage image = paintTree(*root, kSize, scale, paint);
      const auto pixelOf = [scale](double point) { return int(std::floor(point * scale)); };
      EXPECT_EQ(columnsOf(image, pixelOf(5), kRedPixel), std::vector<int>{pixelOf(10.375)});
      EXPECT_EQ(rowsOf(image, pixelOf(5), kBluePixel), std::vector<int>{pixelOf(20.625)});
      // The border's left edge: one whole column of green where the box starts, white inside.
      const int boxLeft = int(std::lround(24 * scale));
      const int middle = int(std::lround(10 * scale));
      EXPECT_EQ(columnsOf(image, middle, kGreenPixel), (std::vector<int>{boxLeft, int(std::lround(36 * scale)) - 1}));
      EXPECT_TRUE(pixelNear(image, boxLeft + 1, middle, kWhitePixel));
    }
  }
}

}  // namespace
