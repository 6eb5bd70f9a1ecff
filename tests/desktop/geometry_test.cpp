/*
 * Table tests for the pure placement functions: where a 352 by 380 window goes when it follows the
 * mouse or is centred, what one edge-docking pass decides, and when DockGate lets docking begin.
 * No real window is touched; the tests feed points and rectangles and compare the returned values.
 * The two-pass test feeds one pass's requested move back in as the next pass's window, as a
 * polling loop would.
 */
#include "desktop/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace nubo::desktop {
namespace {

constexpr Size kWindow{352, 380};
// Rect reads left, top, width, height, as the second monitor {1920, 0, 1280, 1024} placed to its
// right shows.
const Rect kFullHd{0, 0, 1920, 1080};

TEST(FollowMouse, ClampsToTheMonitorUnderTheCursor) {
  struct Case {
    const char* what;
    std::vector<Rect> monitors;
    Point cursor;
    Point expected;
  };
  // Expected values start from the cursor as (x - 176, y + 12); for example (960, 540) gives (784,
  // 552). Past the right edge x becomes right - 352 - 5, so 1920 gives 1563. Past the bottom, y
  // flips to cursor y - 392, so 1079 gives 687. Past the left or top, the window is pushed to 5 px
  // in. When neither below nor above fits, y is monitor bottom - 385, or top + 5 on a monitor
  // shorter than the window. Monitors are half-open, so x 1920 is on the second one.
  const Case cases[] = {
      {"bottom-right corner flips above and left", {kFullHd}, {1919, 1079}, {1563, 687}},
      {"top-left corner pushes right", {kFullHd}, {0, 0}, {5, 12}},
      {"middle is centred under the cursor", {kFullHd}, {960, 540}, {784, 552}},
      {"second monitor's own left edge", {kFullHd, {1920, 0, 1280, 1024}}, {1925, 10}, {1925, 22}},
      {"second monitor's bottom-right",
       {kFullHd, {1920, 0, 1280, 1024}},
       {3199, 1023},
       {2843, 631}},
      {"right edge of the first belongs to the second",
       {kFullHd, {1920, 0, 1280, 1024}},
       {1920, 10},
       {1925, 22}},
      {"monitor left of the origin", {{-1280, 0, 1280, 1024}, kFullHd}, {-1280, 500}, {-1275, 512}},
      {"no room above either: bottom of the monitor", {{0, 0, 800, 400}}, {400, 100}, {224, 15}},
      {"monitor lower than the window: 5 px from its top",
       {{0, 0, 800, 300}},
       {400, 100},
       {224, 5}},
      {"first monitor containing the cursor wins",
       {{0, 0, 1024, 768}, kFullHd},
       {1000, 700},
       {667, 308}},
      {"cursor on no monitor: not clamped", {kFullHd}, {5000, 5000}, {4824, 5012}},
      {"no monitors known: not clamped", {}, {-10, -10}, {-186, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(follow_mouse_position(c.cursor, kWindow, c.monitors), c.expected) << c.what;
  }
}

TEST(FollowMouse, OddWidthRoundsTowardZero) {
  // x = cx - w/2 with truncating division, also left of the origin.
  EXPECT_EQ(follow_mouse_position({-101, 0}, {351, 10}, {}).x, -101 - 175);
}

TEST(Centred, CentresOnTheGivenMonitor) {
  // (1920 - 352) / 2 = 784 and (1080 - 380) / 2 = 350; on the second monitor the offset 464 is
  // added to its left of 1920.
  EXPECT_EQ(centred_position(kFullHd, kWindow), (Point{784, 350}));
  EXPECT_EQ(centred_position({1920, 0, 1280, 1024}, kWindow), (Point{1920 + 464, 322}));
}

// Bounds reads left, top, right, bottom, unlike Rect, so at(3, 200) spans x 3 to 355 and y 200 to
// 580.
Bounds at(int left, int top) {
  return {left, top, left + 352, top + 380};
}

TEST(EdgeDocking, OnePassPerCase) {
  struct Case {
    const char* what;
    DockInput in;
    DockAction expected;
  };
  const Point away{1000, 500};
  // DockInput reads enabled, docked, window, cursor, monitor; DockAction reads show, move, focus,
  // docked and, when hiding, the flush position. A window at an edge slides out until 3 px remain:
  // left gives 3 - 352 = -349, top gives 3 - 380 = -377, right gives 1920 - 3 = 1917. In a corner
  // the top edge is chosen over the left.
  const Case cases[] = {
      {"left edge, mouse away: slides out leaving 3 px",
       {true, false, at(3, 200), away, kFullHd},
       {false, Point{-349, 200}, false, true, Point{0, 200}}},
      {"left edge, mouse on the strip: slides back and takes the focus",
       {true, true, at(-349, 200), {1, 300}, kFullHd},
       {false, Point{0, 200}, true, false}},
      {"top edge, mouse away",
       {true, false, at(500, 2), away, kFullHd},
       {false, Point{500, -377}, false, true, Point{500, 0}}},
      {"top edge, mouse on the strip",
       {true, true, at(500, -377), {600, 0}, kFullHd},
       {false, Point{500, 0}, true, false}},
      {"right edge, mouse away",
       {true, false, at(1566, 300), {10, 10}, kFullHd},
       {false, Point{1917, 300}, false, true, Point{1568, 300}}},
      {"right edge, mouse on the strip",
       {true, true, at(1917, 300), {1918, 400}, kFullHd},
       {false, Point{1568, 300}, true, false}},
      {"corner: top wins over left",
       {true, false, at(0, 0), away, kFullHd},
       {false, Point{0, -377}, false, true, Point{0, 0}}},
      {"edges of the window count as inside",
       {true, false, at(3, 200), {355, 580}, kFullHd},
       {false, std::nullopt, false, false}},
      {"docked and mouse still away: stays",
       {true, true, at(-349, 200), away, kFullHd},
       {false, std::nullopt, false, true}},
      {"dragged off the edges: no longer docked",
       {true, true, at(700, 300), away, kFullHd},
       {false, std::nullopt, false, false}},
      {"second monitor's left edge",
       {true, false, at(1922, 100), away, Rect{1920, 0, 1280, 1024}},
       {false, Point{1571, 100}, false, true, Point{1920, 100}}},
      {"docking off while docked: shown where it is",
       {false, true, at(-349, 200), away, kFullHd},
       {true, std::nullopt, false, false}},
      {"docking off, not docked: nothing",
       {false, false, at(3, 200), away, kFullHd},
       {false, std::nullopt, false, false}},
      {"hidden window: pass skipped",
       {true, true, std::nullopt, away, kFullHd},
       {false, std::nullopt, false, true}},
      {"monitor unknown: pass skipped",
       {true, false, at(3, 200), away, std::nullopt},
       {false, std::nullopt, false, false}},
  };
  for (const Case& c : cases) {
    const DockAction got = dock_pass(c.in);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(EdgeDocking, HideThenRevealReturnsFlushWithTheEdge) {
  // Two passes of the real loop: the window is read back where the first pass put it.
  DockInput in{true, false, at(4, 120), {900, 900}, kFullHd};
  DockAction hide = dock_pass(in);
  ASSERT_TRUE(hide.move_to);
  in.window = at(hide.move_to->x, hide.move_to->y);
  in.docked = hide.docked;
  // At x -349 the right edge is 3, inside the visible strip, so the reveal pass moves back to x 0
  // and focuses.
  in.cursor = {in.window->right, 130};  // the 3-pixel strip
  DockAction reveal = dock_pass(in);
  EXPECT_EQ(reveal.move_to, (Point{0, 120}));
  EXPECT_TRUE(reveal.focus);
  EXPECT_FALSE(reveal.docked);
}

TEST(EdgeDocking, StartsOnlyAfterTheUserMovedTheShownWindow) {
  DockGate gate;
  gate.shown(std::nullopt);
  // After a show with no position, the first reading is the baseline and only a different later
  // reading counts as a user move. From then on the gate stays open until the next shown call.
  EXPECT_FALSE(gate.allows({-316, 200}));
  EXPECT_FALSE(gate.allows({-316, 200}));
  EXPECT_TRUE(gate.allows({3, 200})) << "moved to the edge, then slid away";
  EXPECT_TRUE(gate.allows({-316, 200}));

  // Shown at the mouse near the left edge: that is where the user wants it, not a dock.
  gate.shown(Point{5, 300});
  // This reading equals the last one seen before the show, so it is treated as stale and does not
  // open the gate. A new position such as (3, 200) further down does open it, even before (5, 300)
  // was read.
  EXPECT_FALSE(gate.allows({-316, 200})) << "an old position read before the show applied";
  EXPECT_FALSE(gate.allows({5, 300}));
  EXPECT_FALSE(gate.allows({5, 300}));
  EXPECT_TRUE(gate.allows({2, 310})) << "dragged to the edge";
  EXPECT_TRUE(gate.allows({-349, 310})) << "open until the next show";

  // Dragged before the first pass saw where the show put it: a move all the same.
  gate.shown(Point{5, 300});
  EXPECT_TRUE(gate.allows({3, 200}));

  // Hidden at (3, 300) and shown where it was (the tray): a move from there docks.
  EXPECT_TRUE(gate.allows({3, 300}));
  gate.shown(std::nullopt);
  EXPECT_FALSE(gate.allows({3, 300}));
  EXPECT_FALSE(gate.allows({3, 300}));
  EXPECT_TRUE(gate.allows({1, 300}));
}

}  // namespace
}  // namespace nubo::desktop
