#include "app/Views/ImageViewLoads.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Image;

// One request the model was asked for: the test answers it and sees whether it was cancelled.
struct Asked {
  ImageViewLoads::Completion answer;
  std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
};

class ImageViewLoadsTest : public testsupport::AppTest {
 protected:
  // An ask that keeps its completion for the test.
  ImageViewLoads::Ask later(std::vector<Asked>& asked) {
    return [&asked](ImageViewLoads::Completion completion) {
      Asked request;
      request.answer = std::move(completion);
      auto cancelled = request.cancelled;
      asked.push_back(std::move(request));
      return PictureRequest([cancelled] { *cancelled = true; });
    };
  }

  static Image picture(double side) { return Image::solid({side, side}, {0, 0, 1, 1}, true); }
  static graphics::Size shown(const ui::ImageView& view) {
    return view.image() ? view.image()->pixelSize() : graphics::Size{};
  }

  ImageViewLoads loads_;
  std::vector<Asked> asked_;
};

TEST_F(ImageViewLoadsTest, EveryAnswerOfTheNewestRequestReachesTheView) {
  auto view = std::make_shared<ui::ImageView>(picture(9));
  loads_.show(view, later(asked_));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(shown(*view), (graphics::Size{9, 9})) << "the placeholder stays until an answer";
  asked_[0].answer(picture(2));  // a stand-in first
  EXPECT_EQ(shown(*view), (graphics::Size{2, 2}));
  asked_[0].answer(picture(4));  // then the picture
  EXPECT_EQ(shown(*view), (graphics::Size{4, 4}));
  asked_[0].answer(std::nullopt);
  EXPECT_FALSE(view->image()) << "an absent picture clears the view";
  EXPECT_FALSE(*asked_[0].cancelled);
}

TEST_F(ImageViewLoadsTest, AReusedViewDropsTheEarlierRequestsAnswers) {
  struct Case {
    const char* name;
    bool askAgain;  // reused for another picture, or for a fixed picture (cancel)
  };
  for (const Case& c : {Case{"asked again", true}, Case{"fixed picture", false}}) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    auto view = std::make_shared<ui::ImageView>(picture(9));
    loads_.show(view, later(asked_));
    if (c.askAgain) {
      loads_.show(view, later(asked_));
    } else {
      loads_.cancel(*view);
    }
    EXPECT_TRUE(*asked_[0].cancelled);
    asked_[0].answer(picture(3));
    EXPECT_EQ(shown(*view), (graphics::Size{9, 9}));
    if (c.askAgain) {
      ASSERT_EQ(asked_.size(), 2u);
      asked_[1].answer(picture(5));
      EXPECT_EQ(shown(*view), (graphics::Size{5, 5}));
      asked_[0].answer(picture(3));
      EXPECT_EQ(shown(*view), (graphics::Size{5, 5}));
    }
  }
}

TEST_F(ImageViewLoadsTest, ViewsAreIndependentAndAnswersBeforeReturningCount) {
  auto first = std::make_shared<ui::ImageView>();
  auto second = std::make_shared<ui::ImageView>();
  loads_.show(first, later(asked_));
  loads_.show(second, [](ImageViewLoads::Completion completion) {
    completion(picture(7));
    return PictureRequest();
  });
  EXPECT_EQ(shown(*second), (graphics::Size{7, 7}));
  asked_[0].answer(picture(6));
  EXPECT_EQ(shown(*first), (graphics::Size{6, 6}));
  EXPECT_FALSE(*asked_[0].cancelled);

  // An answer at once, then a newer request for the same view: the older one stays cancelled.
  loads_.show(second, later(asked_));
  asked_[1].answer(picture(8));
  EXPECT_EQ(shown(*second), (graphics::Size{8, 8}));
  loads_.cancel(*second);
  EXPECT_TRUE(*asked_[1].cancelled);
}

TEST_F(ImageViewLoadsTest, LateAnswersForAGoneViewOrOwnerAreDropped) {
  auto released = std::make_shared<ui::ImageView>();
  loads_.show(released, later(asked_));
  released.reset();
  asked_[0].answer(picture(3));  // nothing to show it in, and no crash

  auto view = std::make_shared<ui::ImageView>(picture(9));
  {
    ImageViewLoads screen;
    screen.show(view, later(asked_));
  }
  asked_[1].answer(picture(3));
  EXPECT_EQ(shown(*view), (graphics::Size{9, 9}));

  // The view still takes the answers of a newer owner's request.
  loads_.show(view, later(asked_));
  asked_[2].answer(picture(4));
  EXPECT_EQ(shown(*view), (graphics::Size{4, 4}));
}

}  // namespace
