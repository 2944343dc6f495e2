/*
 * Runs fit_window and move_inside over tables of work areas given as x, y, width and height. The
 * first must shrink a wanted size, and its minimum, to what a monitor can hold. The second must
 * shift a window without resizing it. Each row carries a label that is printed when a check fails.
 */
#include "linux/window_fit.hpp"

#include <gtest/gtest.h>

namespace tavrilon::gtk {
namespace {

constexpr WindowFit kConfigured{1280, 800, 1024, 700};

// Frame edges come off the work area first: 1280 - 1 - 1 = 1278 wide, 688 - 37 - 1 = 650 high. The
// minimum drops only where the room is below it, so 728 keeps 700 but 688 lowers it to 688. A
// negative remainder, 30 - 40, becomes 1.
TEST(WindowFit, TheConfiguredSizeWhereItFitsElseTheLargestThatDoes) {
  const struct {
    const char* screen;
    Box work;
    FrameEdges frame;
    WindowFit want;
  } cases[] = {
      {"1920x1080, panel at the top", {0, 27, 1920, 1053}, {}, kConfigured},
      {"exactly the window", {0, 0, 1280, 800}, {}, kConfigured},
      {"1366x768, panel at the bottom", {0, 0, 1366, 728}, {}, {1280, 728, 1024, 700}},
      {"1280x720, top bar", {0, 32, 1280, 688}, {}, {1280, 688, 1024, 688}},
      {"1280x720, top bar and a title bar", {0, 32, 1280, 688}, {1, 1, 37, 1}, {1278, 650, 1024, 650}},
      {"1024x600 netbook", {0, 0, 1024, 600}, {}, {1024, 600, 1024, 600}},
      {"800x600 on the second monitor", {1366, 0, 800, 600}, {}, {800, 600, 800, 600}},
      {"frame larger than the work area", {0, 0, 30, 30}, {20, 20, 40, 0}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    const WindowFit got = fit_window(kConfigured, c.work, c.frame);
    EXPECT_EQ(got.width, c.want.width) << c.screen;
    EXPECT_EQ(got.height, c.want.height) << c.screen;
    EXPECT_EQ(got.min_width, c.want.min_width) << c.screen;
    EXPECT_EQ(got.min_height, c.want.min_height) << c.screen;
  }
}

// Past the far edges the window is aligned to them: x = 1280 - 1000 = 280, y = 32 + 688 - 600 =
// 120. When it is too large for both sides, the left and top edges win.
TEST(WindowFit, MovesTheWindowInAsLittleAsItMust) {
  const Box work{0, 32, 1280, 688};
  const struct {
    const char* where;
    Box outer;
    int x, y;
  } cases[] = {
      {"already inside", {100, 40, 1000, 600}, 100, 40},
      {"under the top bar", {0, 0, 1280, 688}, 0, 32},
      {"past the right and bottom edges", {400, 300, 1000, 600}, 280, 120},
      {"left of the work area", {-50, 100, 800, 600}, 0, 100},
      // Larger than the work area: its title bar stays reachable.
      {"larger than the work area", {-10, -10, 1400, 800}, 0, 32},
  };
  for (const auto& c : cases) {
    const Box got = move_inside(c.outer, work);
    EXPECT_EQ(got.x, c.x) << c.where;
    EXPECT_EQ(got.y, c.y) << c.where;
    EXPECT_EQ(got.width, c.outer.width) << c.where;
    EXPECT_EQ(got.height, c.outer.height) << c.where;
  }
  // On a monitor right of the first, whose work area does not start at 0.
  const Box second = move_inside({1200, 0, 800, 600}, {1366, 0, 1920, 1050});
  EXPECT_EQ(second.x, 1366);
}

}  // namespace
}  // namespace tavrilon::gtk
