// Scrolling a phone-sized table (390 × 844) of 10,000 rows of 60 points, each a subtitle cell
// with a title and a detail line, the way the media lists show songs and videos.
//
// BM_FullScroll: from the top to the end a screen at a time (contentOffset set, layoutIfNeeded).
// BM_ReloadScreen: reloadData and the layout of the first screenful.
// Afterwards the ratio of the two is printed with the number of cells the scroll created. With
// cells only for the rows in view, a full scroll costs about one reload per screen scrolled
// (some 1,000 screens here) and creates no more cells than one screen needs, whatever the row
// count.
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kRows = 10000;
constexpr double kRowHeight = 60;
constexpr graphics::Size kScreen{390, 844};
const std::string kIdentifier = "MusicItemCell";

struct Rows : ui::TableViewDataSource {
  int numberOfRows(ui::TableView&, int) override { return kRows; }
  ui::TableViewCellPtr cellForRow(ui::TableView& table, const ui::IndexPath& path) override {
    auto cell = table.dequeueReusableCell(kIdentifier, path);
    cell->textLabel()->setText("Track " + std::to_string(path.row) + " - A fairly long song title");
    cell->detailTextLabel()->setText("Album " + std::to_string(path.row / 12));
    return cell;
  }
};

struct Table {
  std::shared_ptr<ui::TableView> view = ui::TableView::make({{0, 0}, kScreen});
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  int cellsCreated = 0;

  Table() {
    view->setRowHeight(kRowHeight);
    view->registerCell(kIdentifier, [this] {
      ++cellsCreated;
      return ui::TableViewCell::make(ui::TableViewCellStyle::subtitle);
    });
    view->setDataSource(rows);
    view->layoutIfNeeded();
  }

  void scrollThrough() {
    const double end = kRows * kRowHeight - kScreen.height;
    for (double y = 0;; y = std::min(end, y + kScreen.height)) {
      view->setContentOffset({0, y});
      view->layoutIfNeeded();
      if (y >= end) break;
    }
    view->setContentOffset({0, 0});
    view->layoutIfNeeded();
  }

  void reloadScreen() {
    view->reloadData();
    view->layoutIfNeeded();
  }
};

void BM_FullScroll(benchmark::State& state) {
  Table table;
  for (auto _ : state) table.scrollThrough();
  state.counters["cells_created"] = table.cellsCreated;
}
BENCHMARK(BM_FullScroll)->Unit(benchmark::kMillisecond);

void BM_ReloadScreen(benchmark::State& state) {
  Table table;
  for (auto _ : state) table.reloadScreen();
  state.counters["cells_created"] = table.cellsCreated;
}
BENCHMARK(BM_ReloadScreen)->Unit(benchmark::kMicrosecond);

template <typename F>
double bestSeconds(int rounds, F&& work) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The views schedule their layout passes on the main queue; the benchmarks run the passes
  // themselves, so the queue stays on the virtual clock and never runs on its own.
  dispatch::main().useVirtualClock();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Table table;
  const double scroll = bestSeconds(5, [&] { table.scrollThrough(); });
  const double reload = bestSeconds(200, [&] { table.reloadScreen(); });
  const double screens = kRows * kRowHeight / kScreen.height;
  std::printf(
      "full scroll %.2f ms, reload + one screen %.3f ms: ratio %.0f for %.0f screens (%.2f per screen); "
      "%d cells created for %d rows\n",
      scroll * 1e3, reload * 1e3, scroll / reload, screens, scroll / reload / screens, table.cellsCreated, kRows);
  return 0;
}
