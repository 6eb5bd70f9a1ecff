#include "desktop/geometry.h"

namespace nubo::desktop {

Point follow_mouse_position(Point cursor, Size window, std::span<const Rect> monitors) {
  const int w = window.width;
  const int h = window.height;
  Point p{cursor.x - w / 2, cursor.y + 12};
  for (const Rect& m : monitors) {
    if (!m.contains(cursor)) continue;
    if (p.x < m.x) p.x = m.x + 5;
    if (p.x + w > m.x + m.width) p.x = m.x + m.width - w - 5;
    if (p.y + h > m.y + m.height) {
      // No room below the cursor: go above it, or to the bottom edge when that fails too.
      p.y = cursor.y - h - 12;
      if (p.y < m.y) p.y = m.y + m.height - h - 5;
    }
    if (p.y < m.y) p.y = m.y + 5;
    break;
  }
  return p;
}

Point centred_position(const Rect& monitor, Size window) {
  return {monitor.x + (monitor.width - window.width) / 2,
          monitor.y + (monitor.height - window.height) / 2};
}

DockEdge docking_edge(const Bounds& window, const Rect& m) {
  if (window.top <= m.y + kDockSnapPixels) return DockEdge::Top;
  if (window.left <= m.x + kDockSnapPixels) return DockEdge::Left;
  if (window.right >= m.x + m.width - kDockSnapPixels) return DockEdge::Right;
  return DockEdge::None;
}

DockAction dock_pass(const DockInput& in) {
  DockAction out;
  out.docked = in.docked;
  if (!in.docking_enabled) {
    if (in.docked) {
      out.show = true;
      out.docked = false;
    }
    return out;
  }
  if (!in.window || !in.monitor) return out;
  const Bounds& b = *in.window;
  const Rect& m = *in.monitor;
  const DockEdge edge = docking_edge(b, m);
  if (edge == DockEdge::None) {
    out.docked = false;
    return out;
  }
  const bool inside = b.left <= in.cursor.x && in.cursor.x <= b.right && b.top <= in.cursor.y &&
                      in.cursor.y <= b.bottom;
  const int w = b.right - b.left;
  const int h = b.bottom - b.top;
  Point flush{b.left, b.top};
  switch (edge) {
    case DockEdge::Top:
      flush = Point{b.left, m.y};
      break;
    case DockEdge::Left:
      flush = Point{m.x, b.top};
      break;
    case DockEdge::Right:
      flush = Point{m.x + m.width - w, b.top};
      break;
    case DockEdge::None:
      break;
  }
  if (inside && in.docked) {
    out.move_to = flush;
    out.focus = true;
    out.docked = false;
  } else if (!inside && !in.docked) {
    out.revealed_at = flush;
    switch (edge) {
      case DockEdge::Top:
        out.move_to = Point{b.left, m.y - h + kDockStripPixels};
        break;
      case DockEdge::Left:
        out.move_to = Point{m.x - w + kDockStripPixels, b.top};
        break;
      case DockEdge::Right:
        out.move_to = Point{m.x + m.width - kDockStripPixels, b.top};
        break;
      case DockEdge::None:
        break;
    }
    out.docked = true;
  }
  return out;
}

void DockGate::shown(std::optional<Point> placed) {
  placed_ = placed;
  stale_ = last_seen_;
  // Shown where it was: it stands where it was seen last.
  settled_ = placed ? std::nullopt : stale_;
  last_seen_.reset();
  open_ = false;
}

bool DockGate::allows(Point at) {
  const std::optional<Point> previous = last_seen_;
  last_seen_ = at;
  if (open_) return true;
  if (settled_) {
    open_ = !(at == *settled_);
    return open_;
  }
  // A read that still finds the window where it was before the show is out of date.
  if (stale_ && at == *stale_ && !(placed_ && at == *placed_)) return false;
  if (placed_) {
    // Where the show put it; anywhere else the user has moved it already (a drag may begin
    // before the first pass).
    if (at == *placed_) {
      settled_ = at;
      return false;
    }
    open_ = true;
    return true;
  }
  // Shown where it was, never seen before: wherever it stays for two passes.
  if (previous && *previous == at) settled_ = at;
  return false;
}

}  // namespace nubo::desktop
