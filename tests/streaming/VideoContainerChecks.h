#pragma once

#include <gtest/gtest.h>

#include "app/model/BARenderControl.h"
#include "platform/ui/View.h"

// What every target that shows its picture elsewhere gives as its video view: one clear, empty
// view made with the frame of the first request, following its superview's size, and the same
// view for every later request whatever frame that names.
inline void expectOneClearVideoContainer(BARenderControl& renderer) {
  const graphics::Rect first{{10, 20}, {320, 180}};
  auto view = renderer.view(first);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), first);
  EXPECT_FALSE(view->backgroundColor().has_value());
  EXPECT_TRUE(view->subviews().empty());
  EXPECT_TRUE(view->autoresizesSubviews());
  EXPECT_EQ(view->autoresizingMask(), ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);

  auto parent = ui::View::make({{0, 0}, {400, 300}});
  parent->addSubview(view);
  parent->setFrame({{0, 0}, {500, 400}});
  EXPECT_EQ(view->frame().size, (graphics::Size{420, 280})) << "the view follows its superview's size";

  auto again = renderer.view({{0, 0}, {1, 1}});
  EXPECT_EQ(again, view);
  EXPECT_EQ(again->frame().size, (graphics::Size{420, 280})) << "a later request leaves the frame alone";
}
