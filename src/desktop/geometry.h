#pragma once
#include <chrono>
#include <optional>
#include <span>

// Window placement and edge docking as plain arithmetic on screen rectangles, so every machine
// can check it without a display. All values are physical pixels.
namespace nubo::desktop {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
};

// A monitor: its top-left corner and size. Contains its left/top edge but not its right/bottom.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(Point p) const {
    return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height;
  }
};

// A window's outer rectangle by its edges.
struct Bounds {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Where the pop-up goes when it follows the mouse: centred under the cursor, kept 5 px inside
// the monitor under the cursor and flipped above the cursor when it would run off the bottom.
// Without a monitor under the cursor the position is not clamped.
Point follow_mouse_position(Point cursor, Size window, std::span<const Rect> monitors);

// The window centred on `monitor`.
Point centred_position(const Rect& monitor, Size window);

enum class DockEdge { None, Top, Left, Right };

// Which monitor edge a window touches (within 5 px); top wins over left, left over right.
DockEdge docking_edge(const Bounds& window, const Rect& monitor);

// What the docking thread sees in one pass.
struct DockInput {
  bool docking_enabled = false;
  bool docked = false;  // the window is slid off-screen right now
  // The main window, when it exists, is shown and is not minimised.
  std::optional<Bounds> window;
  Point cursor;
  // The monitor the window is on, when it can be read.
  std::optional<Rect> monitor;
};

// What to do about it.
struct DockAction {
  bool show = false;  // docking was switched off while docked: bring the window back
  std::optional<Point> move_to;
  bool focus = false;
  bool docked = false;  // the docked flag after the pass
  // When the window slides out: where it stands flush with the edge, fully on screen.
  std::optional<Point> revealed_at;
  bool operator==(const DockAction&) const = default;
};

// One pass of the edge-docking thread (every kDockPassInterval). A docked window that the
// mouse leaves slides off-screen leaving a 3-pixel strip; touching the strip slides it back.
DockAction dock_pass(const DockInput& in);

// Docking starts only once the user has moved the shown window. A show puts the window fully on
// screen, where following the mouse may leave it within snapping distance of an edge; sliding
// it away at once would take back what the user just asked for. Fed the window's position in
// each docking pass.
class DockGate {
 public:
  // The window was shown at `placed` (none: where it already was).
  void shown(std::optional<Point> placed);
  // Whether docking may act on the window at `at` in this pass. Closed while the window is
  // where the show left it (or a read still finds it where it was before the show), open from
  // the first pass that finds it moved from there.
  bool allows(Point at);

 private:
  std::optional<Point> placed_;
  std::optional<Point> stale_;  // the last position seen before the show
  std::optional<Point> settled_;
  std::optional<Point> last_seen_;
  bool open_ = false;
};

inline constexpr std::chrono::milliseconds kDockPassInterval{150};
inline constexpr int kDockStripPixels = 3;
inline constexpr int kDockSnapPixels = 5;

}  // namespace nubo::desktop
