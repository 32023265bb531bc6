#include "platform/ui/PointerMovement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace {

// Observers hear each move while they hold their token, in the order they came; one may end
// another's observation from its block, which then misses that move.
TEST(PointerMovementTest, ObserversHearMovesWhileTheyHoldTheirToken) {
  auto window = ui::View::make({{0, 0}, {375, 667}});
  EXPECT_FALSE(ui::PointerMovement::report(*window, {1, 1})) << "nobody observes";

  std::vector<std::string> heard;
  ui::PointerMovement::Token second;
  auto first = ui::PointerMovement::observe([&](const ui::View& where, graphics::Point location) {
    EXPECT_EQ(&where, window.get());
    heard.push_back("first " + std::to_string(int(location.x)));
    if (location.x == 3) second.reset();
  });
  second = ui::PointerMovement::observe(
      [&](const ui::View&, graphics::Point location) { heard.push_back("second " + std::to_string(int(location.x))); });

  EXPECT_TRUE(ui::PointerMovement::report(*window, {2, 5}));
  EXPECT_TRUE(ui::PointerMovement::report(*window, {3, 5}));
  first.reset();
  EXPECT_FALSE(ui::PointerMovement::report(*window, {4, 5}));
  EXPECT_EQ(heard, (std::vector<std::string>{"first 2", "second 2", "first 3"}));
}

}  // namespace
