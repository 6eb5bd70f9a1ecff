/*
 * Drives the pop-up window through its show, hide, focus-loss and docking cycles on top of a
 * platform WebWindow and an optional WindowManager. Shows go through show_window() and hides
 * through hide_window(), which keep `shown_` and the visibility listener in step. Shows also tell
 * `blur_` and `dock_gate_` when and where the window appeared. A focus loss is not acted on at
 * once: it is looked at again after a delay, and that check is dropped if a newer show has come
 * since. dock_pass() hands the frame, the monitor and the pointer to the docking rule and applies
 * its action in a fixed order.
 */
#include "desktop/main_window.h"

#include <cstdio>
#include <vector>

#include "common/time_format.h"
#include "core/app_state.h"

namespace nubo::desktop {
namespace {

Rect to_rect(const platform::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }

uint64_t now_ms() { return static_cast<uint64_t>(now_millis()); }

}  // namespace

MainWindowController::MainWindowController(AppState& app,
                                           std::unique_ptr<platform::WebWindow> window,
                                           std::shared_ptr<platform::WindowManager> wm)
    : app_(app), window_(std::move(window)), wm_(std::move(wm)) {
  // Focus losses the window reports run on_focus_lost(), which may hide the window after a delayed
  // recheck.
  window_->on_focus_lost([this] { on_focus_lost(); });
}

void MainWindowController::toggle() {
  // When visible, the window is hidden and leaves the docked state, so the next show starts
  // undocked.
  if (window_->visible()) {
    release_win_keys();
    hide_window();
    edge_docked_ = false;
    return;
  }
  edge_docked_ = false;
  // Copy-back gives the focus back to this window.
  const uint64_t active = wm_ ? wm_->active_window() : 0;
  // Skipped when no window could be read (0, which is also the case without a window manager) or
  // when the pop-up itself was active, so restore_previous_focus() later returns to the other
  // application.
  if (active != 0 && active != window_->native_id()) {
    previous_window_ = active;
    std::printf("[DEBUG] Captured previous window HWND: 0x%llx\n",
                static_cast<unsigned long long>(active));
    std::fflush(stdout);
  }
  // Placement comes before the show, so the window appears at its new position; a failed placement
  // passes no point to the dock gate.
  const auto placed = place(app_.settings.follow_mouse.load());
  release_win_keys();
  // Stamps the show time that a delayed focus check compares against.
  blur_.shown(now_ms());
  dock_gate_.shown(placed ? std::optional<Point>(Point{placed->x, placed->y}) : std::nullopt);
  show_window(true);
  // Every show through toggle() sets keep-above, whatever the pinned setting.
  window_->set_keep_above(true);
}

std::optional<platform::ScreenPoint> MainWindowController::place(bool follow_mouse) {
  // A show that places the window forgets the docked reveal point, so a later show_and_focus()
  // does not jump back to it.
  revealed_at_.reset();
  const platform::ScreenRect outer = window_->outer_size();
  // A zero or negative size leaves the window where it is.
  if (outer.width <= 0 || outer.height <= 0) return std::nullopt;
  const Size size{outer.width, outer.height};
  std::vector<Rect> monitors;
  for (const auto& m : platform::ui::monitors()) monitors.push_back(to_rect(m));
  const platform::ScreenPoint c = platform::ui::cursor_position();
  const Point cursor{c.x, c.y};
  Point at;
  if (follow_mouse) {
    at = follow_mouse_position(cursor, size, monitors);
  } else {
    // The monitor under the pointer: the one the user looks at.
    std::optional<Rect> monitor;
    // The first monitor containing the pointer wins, then the first listed monitor; with no
    // monitors at all nothing moves.
    for (const Rect& m : monitors) {
      if (m.contains(cursor)) {
        monitor = m;
        break;
      }
    }
    if (!monitor && !monitors.empty()) monitor = monitors.front();
    if (!monitor) return std::nullopt;
    at = centred_position(*monitor, size);
  }
  window_->move_to({at.x, at.y});
  return platform::ScreenPoint{at.x, at.y};
}

void MainWindowController::show_and_focus() {
  std::optional<Point> placed;
  // A window hidden while docked reappears at its reveal point once, because the point is cleared
  // after use; without one the window stays where it was and the gate gets no position.
  if (revealed_at_) {
    window_->move_to(*revealed_at_);
    placed = Point{revealed_at_->x, revealed_at_->y};
    revealed_at_.reset();
  }
  edge_docked_ = false;
  blur_.shown(now_ms());
  dock_gate_.shown(placed);
  show_window(true);
}

void MainWindowController::show_without_focus() {
  // Always centred on the monitor under the pointer, whatever follow_mouse says, and unlike the
  // focused shows it does not stamp `blur_`.
  const auto placed = place(false);
  dock_gate_.shown(placed ? std::optional<Point>(Point{placed->x, placed->y}) : std::nullopt);
  show_window(false);
}

void MainWindowController::hide() {
  hide_window();
  release_win_keys();
  edge_docked_ = false;
}

void MainWindowController::show_window(bool focus) {
  window_->show(focus);
  // `shown_` changes before the listener runs, so a listener that reads shown() sees the new
  // state.
  shown_ = true;
  if (visibility_listener_) visibility_listener_();
}

void MainWindowController::hide_window() {
  window_->hide();
  shown_ = false;
  if (visibility_listener_) visibility_listener_();
}

void MainWindowController::set_keep_above(bool above) { window_->set_keep_above(above); }

void MainWindowController::apply_theme(std::optional<std::string> color_mode) {
  bool dark;
  // An empty optional equals neither string and falls through to the system preference; when that
  // cannot be read, dark is chosen.
  if (color_mode == "dark") {
    dark = true;
  } else if (color_mode == "light") {
    dark = false;
  } else {
    dark = platform::ui::system_prefers_dark().value_or(true);
  }
  platform::ui::set_prefer_dark(dark);
}

void MainWindowController::on_focus_lost() {
  const bool pinned = app_.window_pinned.load();
  const uint64_t now = now_ms();
  const BlurRule::Reaction reaction = blur_.on_focus_lost(pinned, now);
  if (reaction == BlurRule::Reaction::Ignore) return;
  // Focus often comes straight back (a menu, a dialog of the page): look again shortly.
  const uint64_t shown_at = blur_.last_show_ms();
  // The show stamp is captured so the delayed check can tell whether a newer show happened
  // meanwhile.
  platform::ui::post_after(blur_.recheck_delay(reaction, now),
                           [this, shown_at] { look_at_focus_again(shown_at); });
}

void MainWindowController::look_at_focus_again(uint64_t shown_at) {
  // Hidden, or shown again since: that show's own blurs decide.
  if (!window_->visible() || blur_.last_show_ms() != shown_at) return;
  const bool pinned_now = app_.window_pinned.load();
  // The pin is read again here, not taken from the time of the blur.
  switch (blur_.after_delay(window_->has_focus(), pinned_now, window_->interaction_in_progress())) {
    case BlurRule::Outcome::Stay: break;
    case BlurRule::Outcome::LookAgainLater:
      // A move, a resize or a menu holds the focus; it comes back when they end.
      platform::ui::post_after(BlurRule::kRecheckDelay,
                               [this, shown_at] { look_at_focus_again(shown_at); });
      break;
    case BlurRule::Outcome::LogIgnored:
      std::printf("[DEBUG] Blur detected but ignoring. Pinned: %s\n",
                  pinned_now ? "true" : "false");
      std::fflush(stdout);
      break;
    case BlurRule::Outcome::Hide:
      hide_window();
      release_win_keys();
      edge_docked_ = false;  // docking waits for the next show, as after any other hide
      break;
  }
}

void MainWindowController::dock_pass() {
  DockInput in;
  in.docking_enabled = app_.settings.edge_docking.load();
  in.docked = edge_docked_.load();
  if (in.docking_enabled && window_->visible() && !window_->minimised()) {
    auto f = window_->frame();
    // The gate sees every position, docked ones too: a show tells stale reads by them.
    if (f && (dock_gate_.allows({f->x, f->y}) || in.docked)) {
      // Bounds hold edges, not a size: a frame at x 10 with width 352 gives left 10 and right 362.
      in.window = Bounds{f->x, f->y, f->x + f->width, f->y + f->height};
      if (auto m = window_->monitor()) in.monitor = to_rect(*m);
    }
    const platform::ScreenPoint c = platform::ui::cursor_position();
    in.cursor = {c.x, c.y};
  }
  const DockAction action = desktop::dock_pass(in);
  // An unfocused show comes first, then the reveal point is stored; an action that focuses clears
  // that point again and shows the window itself below.
  if (action.show) show_window(false);
  if (action.revealed_at) revealed_at_ = platform::ScreenPoint{action.revealed_at->x, action.revealed_at->y};
  if (action.focus) revealed_at_.reset();
  // The move comes before the focused show, so the focus arrives at the final position.
  if (action.move_to) window_->move_to({action.move_to->x, action.move_to->y});
  if (action.focus) show_window(true);
  edge_docked_ = action.docked;
}

void MainWindowController::begin_drag() { window_->begin_move_drag(); }

void MainWindowController::resize(int width, int height) { window_->resize(width, height); }

void MainWindowController::release_win_keys() {
  // Without a window manager, this and restore_previous_focus() do nothing.
  if (wm_) wm_->release_super_keys();
}

void MainWindowController::restore_previous_focus() {
  // previous_window_ stays 0 until toggle() captures a window, and that 0 is passed on as it is.
  if (wm_) wm_->activate(previous_window_.load());
}

}  // namespace nubo::desktop
