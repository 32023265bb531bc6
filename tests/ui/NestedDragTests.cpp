// Drags and wheel scrolls that a scroll view cannot use go to the scroll view or page view
// around it.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "tests/ui/PageList.h"

namespace {

using graphics::Point;
using graphics::Size;
using ui::PageNavigationDirection;
using ui::PageViewController;
using ui::ScrollView;
using ui::ViewControllerPtr;

// The window, the pages and the photos all share this size, so content of this size leaves a photo
// no room to move, and a touch at {160, 240} starts in the middle of the window.
constexpr Size windowSize{320, 480};

// Counts the drags a scroll view begins.
struct DragCounter : ui::ScrollViewDelegate {
  int drags = 0;
  void scrollViewWillBeginDragging(ScrollView&) override { ++drags; }
};

// Pages "0" to "2", each filled by a scroll view (a photo), and what the page view tells.
class Photos : public uitest::PageList, public ui::PageViewControllerDelegate {
 public:
  Photos() {
    for (const char* name : {"0", "1", "2"}) {
      auto page = std::make_shared<ui::ViewController>();
      page->setTitle(std::string(name));
      // Each photo covers its whole page, so touches in the shown page land on the photo first.
      auto scroll = ScrollView::make({{0, 0}, windowSize});
      scroll->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
      // Content as large as the view gives no scroll range; the tests that need one enlarge it for
      // their page.
      scroll->setContentSize(windowSize);
      page->view()->setFrame({{0, 0}, windowSize});
      page->view()->addSubview(scroll);
      // Both lists grow together, so scrolls[i] is the photo inside list[i]; the tests rely on
      // that shared index.
      list.push_back(page);
      scrolls.push_back(scroll);
    }
  }
  void pageViewControllerDidFinishAnimating(PageViewController&, bool, const std::vector<ViewControllerPtr>&,
                                            bool completed) override {
    // A drag that snaps back also finishes its animation, but with completed false, and does not
    // count as a turn.
    if (completed) ++turns;
  }

  std::vector<std::shared_ptr<ScrollView>> scrolls;
  int turns = 0;
};

// One window with the page view as its root. Page changes are counted in photos_ and photo drags
// in counter_, so a test can tell which of the two took a gesture.
class NestedDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the virtual clock, time moves when a test advances it, which makes drag speeds, rests
    // and gesture gaps exact. It is set before anything is put on the queue.
    dispatch::main().useVirtualClock();
    window_->makeKeyAndVisible();
    pages_->setDataSource(photos_);
    pages_->setDelegate(photos_);
    // One counter serves all three photos, so its count does not tell which photo was dragged.
    for (const auto& scroll : photos_->scrolls) scroll->setDelegate(counter_);
  }
  void TearDown() override {
    // The page view leaves the window before the queue is drained, so work caused by the removal
    // still runs within this test.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }
  // Can be called again within one test to start over on a given page. It does not restore the
  // photos' offsets or content sizes, which stay as the last case left them.
  void showPage(int index) {
    pages_->setViewControllers({photos_->list[index]}, PageNavigationDirection::forward, false);
    ui::setRootViewController(window_, pages_);
    window_->layoutIfNeeded();
    dispatch::main().runUntilIdle();
    // The counters are zeroed last, after layout and the queue, so that nothing done while setting
    // up counts as a turn or a drag.
    photos_->turns = 0;
    counter_->drags = 0;
  }
  std::string shownTitle() const { return *pages_->viewControllers().at(0)->title(); }
  // A slow drag by `by` in 24 steps, resting before the lift.
  void drag(Point by) {
    const Point start{160, 240};
    ui::EventDispatcher dispatcher(window_);
    const int id = dispatcher.touchDown(start);
    constexpr int steps = 24;
    // The moves take 24 * 0.02 = 0.48 s, so a drag by 200 points goes about 8.3 points a step, or
    // some 417 points a second. The last step lands exactly on start + by.
    for (int i = 1; i <= steps; ++i) {
      dispatch::main().advance(0.02);
      dispatcher.touchMove(id, {start.x + by.x * i / steps, start.y + by.y * i / steps});
    }
    // Without this rest the lift would come at full drag speed and could count as a flick; with
    // it, the distance decides whether the page turns.
    dispatch::main().advance(0.3);
    dispatcher.touchUp(id, {start.x + by.x, start.y + by.y});
    // Gives a page turn or a bounce time to end, so the tests read positions at rest.
    dispatch::main().advance(1);
    dispatch::main().runUntilIdle();
  }
  // Sends the wheel straight to the shown page's first subview, which is its photo. What the photo
  // does not use has to find its own way up to the page view.
  void wheel(Point delta) { pages_->viewControllers().at(0)->view()->subviews().at(0)->scrollWheel({160, 240}, delta); }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, windowSize});
  std::shared_ptr<Photos> photos_ = std::make_shared<Photos>();
  std::shared_ptr<DragCounter> counter_ = std::make_shared<DragCounter>();
  std::shared_ptr<PageViewController> pages_ = std::make_shared<PageViewController>();
};

// The finger and the content offset run in opposite directions: dragging left raises the offset. A
// photo with room that way takes the drag, and one already at that edge leaves it to the pages.
TEST_F(NestedDragTest, ADragGoesToThePhotoWhenItCanMoveThatWayElseToThePages) {
  enum class Content { fits, wide, tall };
  enum class At { start, middle, end };
  struct Case {
    const char* name;
    Content content;
    // A place within the photo's scroll range, from offset zero to the maximum offset.
    At at;
    Point by;  // of the finger
    const char* expectedPage;
    bool photoDragged;
  };
  const std::vector<Case> cases = {
      {"fitting photo, right to left", Content::fits, At::start, {-200, 0}, "2", false},
      {"fitting photo, left to right", Content::fits, At::start, {200, 0}, "0", false},
      {"wide photo in its middle, right to left", Content::wide, At::middle, {-200, 0}, "1", true},
      {"wide photo in its middle, left to right", Content::wide, At::middle, {200, 0}, "1", true},
      {"wide photo at its right edge, right to left", Content::wide, At::end, {-200, 0}, "2", false},
      {"wide photo at its right edge, left to right", Content::wide, At::end, {200, 0}, "1", true},
      {"wide photo at its left edge, left to right", Content::wide, At::start, {200, 0}, "0", false},
      {"wide photo at its left edge, right to left", Content::wide, At::start, {-200, 0}, "1", true},
      // The pages use no vertical drag: the photo keeps it even where it cannot move.
      {"fitting photo, upwards", Content::fits, At::start, {0, -200}, "1", true},
      {"tall photo at its top, downwards", Content::tall, At::start, {0, 200}, "1", true},
      {"tall photo at its top, right to left", Content::tall, At::start, {-200, 0}, "2", false},
      {"mostly sideways, a little down", Content::fits, At::start, {-200, 60}, "2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have turned the page and has left counts behind, so each case starts
    // again from page 1.
    showPage(1);
    const auto& scroll = photos_->scrolls[1];
    // The same photo serves all cases, so the offset goes back to zero before the content size
    // changes; an old offset could lie outside the new range.
    scroll->setContentOffset({0, 0});
    switch (c.content) {
      case Content::fits:
        scroll->setContentSize(windowSize);
        break;
      case Content::wide:
        scroll->setContentSize({windowSize.width * 2, windowSize.height});
        break;
      case Content::tall:
        scroll->setContentSize({windowSize.width, windowSize.height * 2});
        break;
    }
    // Wide content is 640 points in a 320 point view, so the end is {320, 0} and the middle {160,
    // 0}. Tall content ends at {0, 480}. Fitting content has no range, and all three places are
    // {0, 0}.
    const Point end = scroll->maximumContentOffset();
    const Point startOffset = c.at == At::start ? Point{0, 0} : c.at == At::end ? end : Point{end.x / 2, end.y / 2};
    scroll->setContentOffset(startOffset);

    drag(c.by);

    EXPECT_EQ(shownTitle(), c.expectedPage);
    // Exactly one drag begins when the photo takes the gesture, and none when the pages do; the
    // two never share one.
    EXPECT_EQ(counter_->drags, c.photoDragged ? 1 : 0);
    if (!c.photoDragged) {
      EXPECT_EQ(scroll->contentOffset(), startOffset) << "the photo stays where it was";
    }
    // The other photos that keep their drag are fitting or at their top, with nowhere to go, so
    // movement is expected of the wide ones alone.
    if (c.photoDragged && c.content == Content::wide) {
      EXPECT_NE(scroll->contentOffset(), startOffset) << "the photo pans";
    }
  }
}

TEST_F(NestedDragTest, AZoomedPhotoPansToItsEdgeThenTheNextDragPages) {
  showPage(1);
  const auto& scroll = photos_->scrolls[1];
  // The content is 480 by 720, which makes the maximum offset {160, 240}. From x 40 a drag of 300
  // would reach 340, so the photo stops at 160.
  scroll->setContentSize({windowSize.width * 1.5, windowSize.height * 1.5});
  scroll->setContentOffset({40, 40});
  drag({-300, 0});
  // The photo had room when the drag began and keeps it to the end; the distance left over does
  // not turn the page.
  EXPECT_EQ(shownTitle(), "1");
  EXPECT_EQ(scroll->contentOffset().x, scroll->maximumContentOffset().x) << "panned to its right edge";
  // This drag starts at the right edge, so it belongs to the pages from its beginning.
  drag({-300, 0});
  EXPECT_EQ(shownTitle(), "2");
  EXPECT_EQ(photos_->turns, 1);
}

TEST_F(NestedDragTest, AScrollViewAloneKeepsADragItCannotUse) {
  auto root = ui::View::make({{0, 0}, windowSize});
  auto scroll = ScrollView::make({{0, 0}, windowSize});
  scroll->setContentSize(windowSize);
  // The content fits, so without this a vertical drag would have no reason to move it.
  scroll->setAlwaysBounceVertical(true);
  scroll->setDelegate(counter_);
  root->addSubview(scroll);
  ui::EventDispatcher dispatcher(root);
  const int id = dispatcher.touchDown({160, 100});
  for (int y = 110; y <= 200; y += 10) dispatcher.touchMove(id, {160, static_cast<double>(y)});
  EXPECT_EQ(counter_->drags, 1);
  // Checked while the finger is still down, since the content springs back after the lift.
  EXPECT_LT(scroll->contentOffset().y, 0) << "it bounces";
  dispatcher.touchUp(id, {160, 200});
  dispatch::main().advance(1);
}

TEST_F(NestedDragTest, ARowOfPicturesInAListPassesVerticalDragsToTheList) {
  struct Case {
    const char* name;
    Point by;
    bool rowMoves;
    bool listMoves;
  };
  const std::vector<Case> cases = {
      {"sideways", {-150, 0}, true, false},
      {"upwards", {0, -150}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = ui::View::make({{0, 0}, windowSize});
    auto list = ScrollView::make({{0, 0}, windowSize});
    list->setContentSize({windowSize.width, 2000});
    // The row has 1000 points of content in 320 and can move sideways only; the list has 2000 in
    // 480 and can move vertically only. The touch at y 150 lands inside the row, which covers y
    // 100 to 200.
    auto row = ScrollView::make({{0, 100}, {windowSize.width, 100}});
    row->setContentSize({1000, 100});
    list->addSubview(row);
    root->addSubview(list);
    ui::EventDispatcher dispatcher(root);
    const Point start{160, 150};
    const int id = dispatcher.touchDown(start);
    for (int i = 1; i <= 15; ++i) {
      dispatch::main().advance(0.02);
      dispatcher.touchMove(id, {start.x + c.by.x * i / 15, start.y + c.by.y * i / 15});
    }
    // Both offsets are read before the lift, so they show what the finger moved and not what
    // momentum added.
    EXPECT_EQ(row->contentOffset().x != 0, c.rowMoves);
    EXPECT_EQ(list->contentOffset().y != 0, c.listMoves);
    dispatcher.touchUp(id, {start.x + c.by.x, start.y + c.by.y});
    dispatch::main().advance(2);
    dispatch::main().runUntilIdle();
  }
}

TEST_F(NestedDragTest, ASidewaysWheelTurnsOnePagePerGesture) {
  showPage(0);
  // One gesture: notches 0.05 s apart.
  for (int i = 0; i < 5; ++i) {
    // A positive wheel delta leads to the next page, the opposite sign to a finger drag. The photo
    // fits its view, so the pages get all five notches, 200 points in all, and still turn once.
    wheel({40, 0});
    dispatch::main().advance(0.05);
  }
  dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(shownTitle(), "1");
  EXPECT_EQ(photos_->turns, 1);

  // A pause ends the gesture; the next one turns again, and back the other way.
  dispatch::main().advance(PageViewController::wheelGestureGap + 0.1);
  // One notch of 40 points is enough to turn a page, while the 10 points further down are not.
  wheel({-40, 0});
  dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(shownTitle(), "0");
  EXPECT_EQ(photos_->turns, 2);

  // Vertical scrolling and a small sideways touch turn nothing.
  dispatch::main().advance(PageViewController::wheelGestureGap + 0.1);
  wheel({0, 120});
  wheel({10, 0});
  dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(shownTitle(), "0");
}

TEST_F(NestedDragTest, ASidewaysWheelPansAZoomedPhotoThenTurnsOnce) {
  showPage(1);
  const auto& scroll = photos_->scrolls[1];
  // The content is 420 points wide, so the photo can move by 100. Ten notches bring 400 points:
  // the first three fill the photo's range and the later ones reach the pages, which turn once.
  scroll->setContentSize({windowSize.width + 100, windowSize.height});
  for (int i = 0; i < 10; ++i) {
    wheel({40, 0});
    dispatch::main().advance(0.05);
  }
  dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(scroll->contentOffset().x, 100);
  EXPECT_EQ(shownTitle(), "2");
  EXPECT_EQ(photos_->turns, 1);
}

}  // namespace
