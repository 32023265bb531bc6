#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

namespace {

graphics::Image threeFrames() {
  std::vector<graphics::Image> frames;
  for (double red : {0.0, 0.5, 1.0}) frames.push_back(graphics::Image::solid({4, 4}, {red, 0, 0, 1}, true));
  return graphics::Image::animated(std::move(frames), 0.3);
}

class ImageViewAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // As the display layer draws it, then the clock moves on.
  std::size_t drawnFrameAfter(double seconds) {
    view_->imageToDraw();
    dispatch::main().advance(seconds);
    return view_->currentFrameIndex();
  }

  std::shared_ptr<ui::Window> window_ = ui::Window::make({{0, 0}, {100, 100}});
  std::shared_ptr<ui::ImageView> view_ = std::make_shared<ui::ImageView>(graphics::Rect{{0, 0}, {10, 10}});
};

TEST_F(ImageViewAnimationTest, AnAnimatedImagePlaysItsFramesInALoopWhileDrawnInAWindow) {
  window_->addSubview(view_);
  view_->setImage(threeFrames());
  EXPECT_EQ(view_->currentFrameIndex(), 0u);
  EXPECT_EQ(view_->displayedImage()->size(), (graphics::Size{4, 4}));
  EXPECT_FALSE(view_->displayedImage()->isAnimated()) << "a frame is drawn, not the whole run";

  EXPECT_EQ(drawnFrameAfter(0.1), 1u);
  EXPECT_EQ(drawnFrameAfter(0.1), 2u);
  EXPECT_EQ(drawnFrameAfter(0.1), 0u) << "it loops";

  // Hidden, it stops at the next step and stays stopped; drawn again, it goes on.
  view_->setHidden(true);
  dispatch::main().advance(1.0);
  const auto stoppedAt = view_->currentFrameIndex();
  dispatch::main().advance(1.0);
  EXPECT_EQ(view_->currentFrameIndex(), stoppedAt);
  EXPECT_EQ(dispatch::main().pendingCount(), 0u) << "no timer runs for a hidden view";
  view_->setHidden(false);
  EXPECT_EQ(drawnFrameAfter(0.1), (stoppedAt + 1) % 3);

  // Out of the window likewise; a still image ends the animation.
  view_->removeFromSuperview();
  dispatch::main().advance(1.0);
  EXPECT_EQ(dispatch::main().pendingCount(), 0u);
  window_->addSubview(view_);
  view_->setImage(graphics::Image::solid({4, 4}, {0, 0, 1, 1}, true));
  EXPECT_EQ(drawnFrameAfter(1.0), 0u);
  EXPECT_EQ(dispatch::main().pendingCount(), 0u);
}

// A frame step changes only the picture: the window may repaint where it is drawn, no more.
TEST_F(ImageViewAnimationTest, AFrameStepAsksForThePicturesPlaceOnly) {
  window_->addSubview(view_);
  view_->setFrame({{20, 20}, {40, 20}});
  view_->setContentMode(ui::ContentMode::center);
  view_->setImage(threeFrames());
  view_->imageToDraw();
  window_->clearNeedsDisplay();
  view_->clearNeedsDisplay();
  dispatch::main().advance(0.1);
  ASSERT_EQ(view_->currentFrameIndex(), 1u);
  EXPECT_EQ(view_->damagedContentRect(), (graphics::Rect{{18, 8}, {4, 4}}));
  EXPECT_FALSE(window_->needsDisplay());
}

}  // namespace
