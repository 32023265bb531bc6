// One layout pass of a phone-sized screen (390 × 844) placed entirely by constraints: a header of
// ten label-like views, then twenty list rows of an image and two labels (50 labels and 20 images
// in all), the way the media lists and the preview screens are built. A frame at 60 Hz has
// 16.7 ms for layout and paint together; layout should take a small part of it.
//
// BM_FirstLayout: the first pass after the screen is built (every constraint enters the solver).
// BM_ConstantChange: one constant changes (a row is pushed down), as when a bar shows or hides.
// BM_Rotation: the screen turns (390 × 844 ↔ 844 × 390) and every frame changes.
// BM_NothingChanged: a pass asked for with nothing to solve: the cost of walking the tree.
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ui::LayoutConstraint;
using ui::LayoutConstraintPtr;
using ui::LayoutItemPtr;
using ui::View;
using ui::ViewPtr;
using A = ui::LayoutAttribute;
using R = ui::LayoutRelation;

constexpr int kHeaderLabels = 10;
constexpr int kRows = 20;

// A label stand-in: 7 points per character, 17 high, as a deterministic text measure gives.
class LabelView : public View {
 public:
  explicit LabelView(std::string text) : text_(std::move(text)) {}
  graphics::Size intrinsicContentSize() const override { return {7.0 * double(text_.size()), 17}; }

 private:
  std::string text_;
};

LayoutConstraintPtr constrain(const LayoutItemPtr& a, A attributeA, R relation, const LayoutItemPtr& b, A attributeB,
                              double constant = 0) {
  auto constraint = LayoutConstraint::make(a, attributeA, relation, b, attributeB, 1, constant);
  constraint->setActive(true);
  return constraint;
}

struct Screen {
  ViewPtr root;
  LayoutConstraintPtr firstRowTop;  // the constant the constant-change benchmark moves
  std::vector<ViewPtr> views;
};

template <typename T, typename... Args>
std::shared_ptr<T> addView(Screen& screen, Args&&... args) {
  auto view = std::make_shared<T>(std::forward<Args>(args)...);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  screen.root->addSubview(view);
  screen.views.push_back(view);
  return view;
}

Screen buildScreen() {
  Screen screen;
  screen.root = View::make({{0, 0}, {390, 844}});
  screen.root->setSafeAreaInsets({47, 0, 34, 0});
  const ViewPtr& root = screen.root;
  const graphics::Image thumbnail = graphics::Image::solid({60, 60}, {0.2, 0.4, 0.6, 1}, true);

  LayoutItemPtr above = root->safeAreaLayoutGuide();
  A aboveEdge = A::top;
  for (int i = 0; i < kHeaderLabels; ++i) {
    auto label = addView<LabelView>(screen, "Header line " + std::to_string(i));
    constrain(label, A::top, R::equal, above, aboveEdge, 4);
    constrain(label, A::leading, R::equal, root, A::leading, 16);
    constrain(label, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    above = label;
    aboveEdge = A::bottom;
  }
  for (int i = 0; i < kRows; ++i) {
    auto image = addView<ui::ImageView>(screen);
    image->setImage(thumbnail);
    auto top = constrain(image, A::top, R::equal, above, aboveEdge, 8);
    if (i == 0) screen.firstRowTop = top;
    constrain(image, A::leading, R::equal, root, A::leading, 16);
    constrain(image, A::width, R::equal, image, A::height);
    auto title = addView<LabelView>(screen, "Track " + std::to_string(i) + " - A fairly long song title");
    constrain(title, A::leading, R::equal, image, A::trailing, 8);
    constrain(title, A::top, R::equal, image, A::top);
    constrain(title, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    auto subtitle = addView<LabelView>(screen, "Artist " + std::to_string(i));
    constrain(subtitle, A::leading, R::equal, title, A::leading);
    constrain(subtitle, A::top, R::equal, title, A::bottom, 2);
    constrain(subtitle, A::trailing, R::lessThanOrEqual, root, A::trailing, -16);
    above = image;
    aboveEdge = A::bottom;
  }
  return screen;
}

void BM_FirstLayout(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Screen screen = buildScreen();
    state.ResumeTiming();
    screen.root->layoutIfNeeded();
    state.PauseTiming();
    screen = Screen();
    dispatch::main().runUntilIdle();  // the pass the new screen scheduled finds it gone
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstLayout)->Unit(benchmark::kMicrosecond);

void BM_ConstantChange(benchmark::State& state) {
  Screen screen = buildScreen();
  screen.root->layoutIfNeeded();
  double constant = 8;
  for (auto _ : state) {
    constant = constant == 8 ? 52 : 8;
    screen.firstRowTop->setConstant(constant);
    screen.root->layoutIfNeeded();
  }
  benchmark::DoNotOptimize(screen.views.back()->frame());
}
BENCHMARK(BM_ConstantChange)->Unit(benchmark::kMicrosecond);

void BM_Rotation(benchmark::State& state) {
  Screen screen = buildScreen();
  screen.root->layoutIfNeeded();
  bool portrait = true;
  for (auto _ : state) {
    portrait = !portrait;
    screen.root->setFrame(portrait ? graphics::Rect{{0, 0}, {390, 844}} : graphics::Rect{{0, 0}, {844, 390}});
    screen.root->layoutIfNeeded();
  }
  benchmark::DoNotOptimize(screen.views.back()->frame());
}
BENCHMARK(BM_Rotation)->Unit(benchmark::kMicrosecond);

void BM_NothingChanged(benchmark::State& state) {
  Screen screen = buildScreen();
  screen.root->layoutIfNeeded();
  for (auto _ : state) {
    screen.root->setNeedsLayout();
    screen.root->layoutIfNeeded();
  }
}
BENCHMARK(BM_NothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The views schedule their layout passes on the main queue; the benchmarks run the passes
  // themselves, so the queue stays on the virtual clock and never runs on its own.
  dispatch::main().useVirtualClock();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
