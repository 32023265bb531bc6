/*
 * Exercises a zooming image view by setting its frame, image and zoom directly or by sending it
 * synthetic touches, then checks its geometry and what its delegate was told. Touches go through
 * an event dispatcher on a window the size of the default bounds, reach the view's gesture
 * handling, and lead to a delayed report on the main queue. Time moves only when a test or a
 * gesture helper advances that queue, so the delays are exact and nothing sleeps. Most tests first
 * show an image, which itself makes one report, so later expectations count from there or clear
 * the list.
 */
#include "app/playback/ImageZoomingView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/graphics/Color.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/View.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::ImageOrientation;
using graphics::Point;
using graphics::Size;

// Keeps each reported option in order, so a test can check both how many reports came and what
// each held. Rotation starts and ends are counted apart, which lets a test see a start that has no
// matching end.
class Page : public ImageZoomingDelegate {
 public:
  void imagePreviewChanged(const PreviewOptionPtr& option) override { reports.push_back(option); }
  void rotationBegan() override { ++began; }
  void rotationEnded() override { ++ended; }

  std::vector<PreviewOptionPtr> reports;
  int began = 0;
  int ended = 0;
};

// Only the size matters to these tests; no expectation looks at the pixels.
graphics::Image picture(Size size) {
  return graphics::Image::solid(size, {0.2, 0.4, 0.6, 1}, true);
}

// Owns the window, the view, the delegate and the touch source for one test. Tests may replace or
// release the view, so the helpers go through the members at each call instead of keeping their
// own references.
class ImageZoomingViewTest : public testsupport::AppTest {
 protected:
  // The shared settings are reset before the view is used, because reports are compared with the
  // current settings and must not depend on what an earlier test changed.
  void SetUp() override {
    AppTest::SetUp();
    SettingsManager::resetShared();
    window_->addSubview(zooming_);
    zooming_->zoomingdelegate = page_;
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }
  // The touch source goes first, then the view, and the queue is drained last, so that work still
  // queued runs here and not in the next test. The idiom and the settings are process-wide, so
  // both are put back; the idiom matters because the double-tap test leaves it on tablet.
  void TearDown() override {
    touches_.reset();
    zooming_.reset();
    dispatch::main().runUntilIdle();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    SettingsManager::resetShared();
    AppTest::TearDown();
  }

  // Lays the view out at 400 x 300 and shows an image of `size`, loaded and reported once, as
  // the page does when a preview arrives.
  void show(Size size) {
    // Bounds come before the image so that the fit can be worked out at once: 800 x 600 in 400 x
    // 300 gives a scale of 0.5. With no bounds the fit would wait for a later layout.
    zooming_->setFrame({{0, 0}, {400, 300}});
    zooming_->layoutIfNeeded();
    zooming_->setImage(picture(size));
    zooming_->isReady = true;
    zooming_->notifyPreviewOption();
  }

  // Two fingers 100 points apart about the view's centre, turned together by `angle` radians in
  // small steps, then lifted.
  void turn(double angle) {
    // The fingers sit at opposite ends of a 100-point line, side being -1 or 1. After each pair of
    // moves their middle and distance are unchanged, so the gesture is a turn with no net spread.
    // As y grows downwards, a positive angle is clockwise on screen. An angle of 1.6 takes 20
    // steps of 0.08 radians over 0.2 seconds.
    const Point c{200, 150};
    auto at = [&](double a, double side) {
      return Point{c.x + side * 50 * std::cos(a), c.y + side * 50 * std::sin(a)};
    };
    const int a = touches_->touchDown(at(0, -1));
    const int b = touches_->touchDown(at(0, 1));
    constexpr int steps = 20;
    for (int i = 1; i <= steps; ++i) {
      dispatch::main().advance(0.01);
      const double now = angle * i / steps;
      touches_->touchMove(a, at(now, -1));
      touches_->touchMove(b, at(now, 1));
    }
    touches_->touchUp(b, at(angle, 1));
    touches_->touchUp(a, at(angle, -1));
  }

  // Two fingers 40 points apart about `centre`, spread to `distance`, then lifted.
  void pinch(Point centre, double distance) {
    // Each finger's distance from the centre grows linearly from 20 to half of `distance`. For 80
    // the first step gives (40 + 4) / 2 = 22 and the last gives 40, so the fingers end twice as
    // far apart. A `distance` below 40 would pinch inwards.
    const int a = touches_->touchDown({centre.x - 20, centre.y});
    const int b = touches_->touchDown({centre.x + 20, centre.y});
    for (int i = 1; i <= 10; ++i) {
      dispatch::main().advance(0.02);
      const double half = (40 + (distance - 40) * i / 10) / 2;
      touches_->touchMove(a, {centre.x - half, centre.y});
      touches_->touchMove(b, {centre.x + half, centre.y});
    }
    // The fingers rest before lifting, so the gesture does not end in motion.
    dispatch::main().advance(0.2);
    touches_->touchUp(a, {centre.x - distance / 2, centre.y});
    touches_->touchUp(b, {centre.x + distance / 2, centre.y});
  }

  // One finger along `path`, held still at its end before lifting, so nothing decelerates.
  void drag(const std::vector<Point>& path) {
    // The path needs at least one point, since its front is read unchecked; the first point is the
    // touch-down and each later one is a move 0.05 seconds after the last.
    const int id = touches_->touchDown(path.front());
    for (std::size_t i = 1; i < path.size(); ++i) {
      dispatch::main().advance(0.05);
      touches_->touchMove(id, path[i]);
    }
    dispatch::main().advance(0.3);
    touches_->touchUp(id, path.back());
  }

  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {400, 300}});
  std::shared_ptr<ImageZoomingView> zooming_ = ImageZoomingView::make();
  std::shared_ptr<Page> page_ = std::make_shared<Page>();
  std::unique_ptr<ui::EventDispatcher> touches_;
};

TEST_F(ImageZoomingViewTest, FitsTheImageAndDoubleTapZoomsInAndOut) {
  struct Case {
    std::string name;
    foundation::UserInterfaceIdiom idiom;
    double maximum;
    double zoomedIn;
  };
  // Zooming in goes halfway between the fitted scale and the maximum: (0.1 + 3) / 2 = 1.55 on a
  // phone and (0.1 + 4) / 2 = 2.05 on a tablet.
  const std::vector<Case> cases = {
      {"phone", foundation::UserInterfaceIdiom::phone, 3, 1.55},
      {"tablet", foundation::UserInterfaceIdiom::pad, 4, 2.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::DeviceInfo::setIdiom(c.idiom);
    zooming_->setFrame({{0, 0}, {400, 300}});
    // Set after the idiom, so that the maximum checked below belongs to this case's device. The
    // fit is 400 / 4000 = 0.1 in both directions, which leaves no margin.
    zooming_->setImage(picture({4000, 3000}));
    EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 0.1);
    EXPECT_DOUBLE_EQ(zooming_->minimumZoomScale(), 0.1);
    EXPECT_DOUBLE_EQ(zooming_->maximumZoomScale(), c.maximum);
    EXPECT_EQ(zooming_->contentSize(), (Size{400, 300}));

    // Zooms about the tapped point of the image: it stays in the middle of the bounds.
    zooming_->zoomToPoint({2000, 1500});
    dispatch::main().advance(1);
    EXPECT_NEAR(zooming_->zoomScale(), c.zoomedIn, 1e-9);
    EXPECT_NEAR(zooming_->contentOffset().x, 2000 * c.zoomedIn - 200, 1e-6);
    EXPECT_NEAR(zooming_->contentOffset().y, 1500 * c.zoomedIn - 150, 1e-6);

    // From a zoomed-in state the same call goes back to the fitted scale, whichever point is
    // tapped. That also returns the view to its starting state for the next case.
    zooming_->zoomToPoint({100, 100});
    dispatch::main().advance(1);
    EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 0.1);
  }
}

// An image set before the view has bounds stays at scale 1 with a recalculation pending, and the
// next layout does the fit. The smaller ratio wins: 200 / 400 = 0.5 against 300 / 100 = 3.
TEST_F(ImageZoomingViewTest, FitWaitsForBoundsAndCentresASmallerImage) {
  zooming_->setImage(picture({400, 100}));
  EXPECT_TRUE(zooming_->shouldRecalcZoomScale);
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 1);

  zooming_->setFrame({{0, 0}, {200, 300}});
  zooming_->layoutIfNeeded();
  EXPECT_FALSE(zooming_->shouldRecalcZoomScale);
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 0.5);
  // 200 x 50 on screen, centred vertically in 300.
  EXPECT_EQ(zooming_->imageView->frame(), (graphics::Rect{{0, 125}, {200, 50}}));

  const std::optional<graphics::Image> none;
  // Neither a missing image nor one with a zero side may replace the picture on show; a zero width
  // would give the fit no usable ratio. The earlier image and its scale must survive both calls.
  zooming_->setImage(none);
  zooming_->setImage(picture({0, 100}));
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 0.5);
  EXPECT_EQ(zooming_->imageView->image()->size(), (Size{400, 100}));
}

// With a fixed size the image view takes that size whatever the picture's own is, and the scale
// stays 1. Both ways of zooming are tried: a pinch that spreads the fingers to four times their
// distance, and the zoom to a point.
TEST_F(ImageZoomingViewTest, FixedSizeKeepsTheSizeAndDoesNotZoom) {
  zooming_->isSizeFixed = true;
  zooming_->fixedSize = Size{320, 180};
  zooming_->setFrame({{0, 0}, {400, 300}});
  zooming_->setImage(picture({1920, 1080}));
  zooming_->layoutIfNeeded();
  EXPECT_EQ(zooming_->imageView->frame().size, (Size{320, 180}));
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 1);

  pinch({200, 150}, 160);
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 1);
  zooming_->zoomToPoint({100, 100});
  dispatch::main().advance(1);
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 1);
  EXPECT_EQ(zooming_->imageView->frame().size, (Size{320, 180}));
}

// A view that takes another size (a resized window) fits the image to it again, keeps it centred
// and gives up a zoom the user made; it reports nothing by itself (its owner decides whether a
// renderer hears of it). A fixed size stays fixed and only moves to the new middle.
TEST_F(ImageZoomingViewTest, ANewSizeFitsTheImageAgain) {
  struct Step {
    Size bounds;
    graphics::Rect shown;  // the image view's frame after the layout
  };
  struct Case {
    std::string name;
    std::optional<Size> fixed;
    bool zoomFirst;
    std::vector<Step> steps;
  };
  // The free cases follow from the smaller ratio and equal margins. In 1000 x 300 the 800 x 600
  // image gets min(1.25, 0.5) = 0.5, so it is 400 wide with (1000 - 400) / 2 = 300 on the left. In
  // 200 x 300 it gets 0.25, giving 200 x 150 with 75 above. The fixed 320 x 180 only moves: (1000
  // - 320) / 2 = 340 and (300 - 180) / 2 = 60.
  const std::vector<Case> cases = {
      {"fixed size",
       Size{320, 180},
       false,
       {{{1000, 300}, {{340, 60}, {320, 180}}}, {{400, 300}, {{40, 60}, {320, 180}}}}},
      {"wider, then narrower than at first",
       std::nullopt,
       false,
       {{{1000, 300}, {{300, 0}, {400, 300}}},
        {{200, 300}, {{0, 75}, {200, 150}}},
        {{400, 300}, {{0, 0}, {400, 300}}}}},
      {"a zoom the user made gives way",
       std::nullopt,
       true,
       {{{1280, 600}, {{240, 0}, {800, 600}}}, {{400, 300}, {{0, 0}, {400, 300}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One view serves all the cases, so the fixed size is set or cleared each time and the option
    // left by the previous case is dropped.
    zooming_->isSizeFixed = c.fixed.has_value();
    zooming_->fixedSize = c.fixed;
    zooming_->preOption.reset();
    page_->reports.clear();
    show({800, 600});
    // Counted after the image is shown, so that only reports caused by the later layouts would
    // make a difference.
    const auto reports = page_->reports.size();
    if (c.zoomFirst) {
      zooming_->setZoomScale(1.5);
      ASSERT_DOUBLE_EQ(zooming_->zoomScale(), 1.5);
    }
    for (const auto& step : c.steps) {
      SCOPED_TRACE(testing::Message() << step.bounds.width << " x " << step.bounds.height);
      zooming_->setFrame({{0, 0}, step.bounds});
      zooming_->layoutIfNeeded();
      EXPECT_EQ(zooming_->imageView->frame(), step.shown);
      // Centring is done by the image view's frame, not by scrolling, so the offset stays at zero
      // even where there are margins.
      EXPECT_EQ(zooming_->contentOffset(), (Point{0, 0}));
      if (!c.fixed) {
        EXPECT_DOUBLE_EQ(zooming_->zoomScale(), zooming_->minimumZoomScale());
      }
    }
    // Twice the delay is enough for a report scheduled by any of the layouts to have arrived.
    dispatch::main().advance(ImageZoomingView::reportDelay * 2);
    EXPECT_EQ(page_->reports.size(), reports) << "the view reports nothing by itself";
  }
}

// The region is given as fractions of the image, from 0 to 1. At scale 1 the content is 800 x 600
// and the bounds show 400 x 300 of it, so offset (0, 0) ends at (0.5, 0.5), and offset (400, 300)
// runs from (0.5, 0.5) to (1, 1). Calling the notification directly avoids the delay that gestures
// go through.
TEST_F(ImageZoomingViewTest, ReportsTheVisibleRegionOnceSettled) {
  show({800, 600});
  ASSERT_EQ(page_->reports.size(), 1u);
  const PreviewOption& first = *page_->reports[0];
  EXPECT_EQ(first.startPoint, (Point{0, 0}));
  EXPECT_EQ(first.endPoint, (Point{1, 1}));
  EXPECT_DOUBLE_EQ(first.zoom, 0.5);
  EXPECT_EQ(first.imgOri, ImageOrientation::up);
  const Settings& settings = *SettingsManager::shared().currentSettings;
  EXPECT_EQ(first.outResolution, settings.resolution);
  EXPECT_EQ(first.quality, settings.videoQuality);
  EXPECT_EQ(first.transcoding, settings.transcoding);

  // An unchanged view is not reported again.
  zooming_->notifyPreviewOption();
  EXPECT_EQ(page_->reports.size(), 1u);

  // Twice the fitted size, at the top-left corner: the top-left quarter.
  zooming_->setZoomScale(1.0);
  zooming_->setContentOffset({0, 0});
  zooming_->notifyPreviewOption();
  ASSERT_EQ(page_->reports.size(), 2u);
  EXPECT_EQ(page_->reports[1]->startPoint, (Point{0, 0}));
  EXPECT_EQ(page_->reports[1]->endPoint, (Point{0.5, 0.5}));
  EXPECT_DOUBLE_EQ(page_->reports[1]->zoom, 1.0);

  // Without a delegate the view still records what it would have reported.
  zooming_->zoomingdelegate.reset();
  zooming_->setContentOffset({400, 300});
  zooming_->notifyPreviewOption();
  EXPECT_EQ(page_->reports.size(), 2u);
  EXPECT_EQ(zooming_->lastOffset, (Point{400, 300}));
  EXPECT_EQ(zooming_->lastStartPoint, (Point{0.5, 0.5}));
  EXPECT_EQ(zooming_->lastEndPoint, (Point{1, 1}));
  EXPECT_DOUBLE_EQ(zooming_->lastZoom, 1.0);
}

TEST_F(ImageZoomingViewTest, GesturesReportOnceAfterTheUserSettles) {
  show({800, 600});
  ASSERT_EQ(page_->reports.size(), 1u);

  // A pinch, then a drag within the report delay: one report, a second after the drag.
  pinch({200, 150}, 80);
  EXPECT_GT(zooming_->zoomScale(), 0.5);
  dispatch::main().advance(0.5);
  drag({{200, 150}, {150, 120}, {100, 100}});
  // The drag takes 0.4 seconds and began 0.5 after the pinch, so a report timed from the pinch
  // would already have come by now. That none has shows the drag restarted the wait; the next 0.1
  // seconds cross its end.
  dispatch::main().advance(ImageZoomingView::reportDelay - 0.05);
  EXPECT_EQ(page_->reports.size(), 1u);
  dispatch::main().advance(0.1);
  ASSERT_EQ(page_->reports.size(), 2u);
  EXPECT_DOUBLE_EQ(page_->reports[1]->zoom, zooming_->zoomScale());
  EXPECT_EQ(page_->reports[1]->startPoint, zooming_->visibleRegion().first);
  EXPECT_GT(page_->reports[1]->startPoint.x, 0);

  // Dragging away and back to the same place changes nothing: no report.
  // (The content follows the finger from where the pan began, the first move.)
  const Point settled = zooming_->contentOffset();
  // The work item is kept to compare by identity: if the drag had scheduled a report, a different
  // item would be in its place, even before that report ran.
  const dispatch::WorkItemPtr done = zooming_->delayNotify;
  drag({{200, 150}, {150, 150}, {110, 150}, {150, 150}});
  EXPECT_EQ(zooming_->contentOffset(), settled);
  EXPECT_EQ(zooming_->delayNotify, done);
  dispatch::main().advance(2);
  EXPECT_EQ(page_->reports.size(), 2u);
}

TEST_F(ImageZoomingViewTest, TwoFingerRotationTurnsByQuarterTurns) {
  struct Case {
    std::string name;
    double angle;
    bool enabled;
    ImageOrientation orientation;
    int began;
  };
  // A turn settles on the nearest quarter. 1.6 is close to a quarter turn of about 1.571, while
  // 0.7 is under half of one, about 0.785, so it begins and ends a rotation yet falls back to
  // upright. 0.15 is too small to begin one at all.
  const std::vector<Case> cases = {
      {"below the threshold", 0.15, true, ImageOrientation::up, 0},
      {"a quarter clockwise", 1.6, true, ImageOrientation::right, 1},
      {"a quarter anticlockwise", -1.6, true, ImageOrientation::left, 1},
      {"less than half a quarter", 0.7, true, ImageOrientation::up, 1},
      {"half a turn", std::numbers::pi, true, ImageOrientation::down, 1},
      {"turning not allowed", 1.6, false, ImageOrientation::up, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view and delegate per case, since the orientation reached by one turn would
    // otherwise be the starting point of the next.
    zooming_ = ImageZoomingView::make();
    window_->addSubview(zooming_);
    page_ = std::make_shared<Page>();
    zooming_->zoomingdelegate = page_;
    zooming_->enableRotationGesture = c.enabled;
    show({800, 600});
    page_->reports.clear();

    turn(c.angle);
    EXPECT_EQ(page_->began, c.began);
    // Each rotation that begins must also end, including the one that falls back to upright; where
    // none began, no end may be told.
    EXPECT_EQ(page_->ended, c.began);
    EXPECT_FALSE(zooming_->isRotating);
    EXPECT_FALSE(zooming_->imageView->isHidden());
    EXPECT_EQ(zooming_->rotateImageView->superview(), nullptr);
    EXPECT_EQ(zooming_->lastImageOri, c.orientation);
    EXPECT_DOUBLE_EQ(zooming_->lastRotation, 0);
    ASSERT_NE(zooming_->pinchGestureRecognizer(), nullptr);
    EXPECT_TRUE(zooming_->pinchGestureRecognizer()->isEnabled());

    const bool sideways = c.orientation == ImageOrientation::right || c.orientation == ImageOrientation::left;
    // A quarter turn swaps the image's sides, so the fit changes as well: min(400 / 600, 300 /
    // 800) = 0.375, against 0.5 when upright or upside down.
    EXPECT_EQ(zooming_->imageView->image()->size(), sideways ? (Size{600, 800}) : (Size{800, 600}));
    dispatch::main().advance(ImageZoomingView::reportDelay);
    if (c.orientation == ImageOrientation::up) {
      EXPECT_TRUE(page_->reports.empty());
    } else {
      ASSERT_EQ(page_->reports.size(), 1u);
      EXPECT_EQ(page_->reports[0]->imgOri, c.orientation);
      EXPECT_DOUBLE_EQ(page_->reports[0]->zoom, sideways ? 0.375 : 0.5);
    }
    // Taken out of the window so that this case's view does not lie under the next one's when
    // touches are sent.
    zooming_->removeFromSuperview();
  }
}

TEST_F(ImageZoomingViewTest, TurningShowsARotatingCopyAndPausesThePinch) {
  zooming_->enableRotationGesture = true;
  show({800, 600});
  const int a = touches_->touchDown({150, 150});
  const int b = touches_->touchDown({250, 150});
  // Both fingers turn 0.5 radians about (200, 150), one after the other, and are held there so
  // that the state in mid-turn can be checked. The copy's angle must equal the whole turn since
  // touch-down, with nothing lost to the threshold that starts the rotation.
  touches_->touchMove(b, {200 + 50 * std::cos(0.5), 150 + 50 * std::sin(0.5)});
  touches_->touchMove(a, {200 - 50 * std::cos(0.5), 150 - 50 * std::sin(0.5)});
  EXPECT_TRUE(zooming_->isRotating);
  EXPECT_EQ(page_->began, 1);
  EXPECT_TRUE(zooming_->imageView->isHidden());
  EXPECT_EQ(zooming_->rotateImageView->superview().get(), zooming_.get());
  EXPECT_NEAR(zooming_->rotateImageView->transform().rotation(), 0.5, 1e-9);
  EXPECT_FALSE(zooming_->pinchGestureRecognizer()->isEnabled());

  // 0.5 is less than half a quarter, so lifting restores the upright image; the copy must let go
  // of its picture and the pinch must work again.
  touches_->touchUp(a, {200 - 50 * std::cos(0.5), 150 - 50 * std::sin(0.5)});
  touches_->touchUp(b, {200 + 50 * std::cos(0.5), 150 + 50 * std::sin(0.5)});
  EXPECT_EQ(page_->ended, 1);
  EXPECT_EQ(zooming_->lastImageOri, ImageOrientation::up);
  EXPECT_FALSE(zooming_->rotateImageView->image());
  EXPECT_TRUE(zooming_->pinchGestureRecognizer()->isEnabled());
}

TEST_F(ImageZoomingViewTest, PendingReportOfAReleasedViewDoesNothing) {
  show({800, 600});
  // The orientation is set by hand and applied without a gesture; the image is turned and fitted
  // anew at 300 / 800 = 0.375, and the pinch then leaves a report pending.
  zooming_->lastImageOri = ImageOrientation::right;
  zooming_->applyOrientation();
  EXPECT_EQ(zooming_->imageView->image()->size(), (Size{600, 800}));
  EXPECT_DOUBLE_EQ(zooming_->zoomScale(), 0.375);
  pinch({200, 150}, 80);
  ASSERT_TRUE(zooming_->delayNotify);
  // The window holds the view too, so it has to be removed there as well as dropped by the
  // fixture. The queue then runs past the delay, and the only report remains the one made when the
  // image was shown.
  zooming_->removeFromSuperview();
  zooming_.reset();
  dispatch::main().advance(2);
  EXPECT_EQ(page_->reports.size(), 1u);
}

}  // namespace
