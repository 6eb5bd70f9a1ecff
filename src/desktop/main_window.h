#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/blur_rule.h"
#include "desktop/geometry.h"
#include "platform/shell.h"
#include "platform/window_manager.h"

namespace nubo {
struct AppState;
}

namespace nubo::desktop {

// The pop-up window's behaviour: shown at the pointer (or centred) over the application the
// user was in, hidden again when it loses the focus, docked at a screen edge, themed. Lives on
// the UI thread; what other threads read is atomic.
class MainWindowController {
 public:
  MainWindowController(AppState& app, std::unique_ptr<platform::WebWindow> window,
                       std::shared_ptr<platform::WindowManager> window_manager);

  // UI thread only.
  void toggle();
  // Tray and second launch: where the window was, or flush with its edge when it was hidden
  // while docked.
  void show_and_focus();
  void show_without_focus();  // start-up: centred
  void hide();
  void set_keep_above(bool above);
  // The colour mode picks the toolkit's dark or light variant; the backdrop themes have no
  // native counterpart here.
  void apply_theme(std::optional<std::string> color_mode);
  void dock_pass();
  void begin_drag();
  void resize(int width, int height);

  // Called on the UI thread after the window was shown or hidden.
  void on_visibility_change(std::function<void()> listener) { visibility_listener_ = std::move(listener); }

  // Any thread.
  bool shown() const { return shown_.load(); }
  uint64_t previous_window() const { return previous_window_.load(); }
  bool edge_docked() const { return edge_docked_.load(); }
  void release_win_keys();
  void restore_previous_focus();
  BlurRule& blur() { return blur_; }

 private:
  // Moves the window to where a show puts it: at the mouse, or centred. None when the size
  // or the screen cannot be read.
  std::optional<platform::ScreenPoint> place(bool follow_mouse);
  void on_focus_lost();
  // `shown_at`: the show the blur belongs to.
  void look_at_focus_again(uint64_t shown_at);
  void show_window(bool focus);
  void hide_window();

  AppState& app_;
  std::unique_ptr<platform::WebWindow> window_;
  std::shared_ptr<platform::WindowManager> wm_;
  BlurRule blur_;
  std::atomic<uint64_t> previous_window_{0};
  std::atomic<bool> edge_docked_{false};
  std::atomic<bool> shown_{false};
  DockGate dock_gate_;
  // Where the docked window stands fully on screen; a show that does not place it goes there.
  std::optional<platform::ScreenPoint> revealed_at_;
  std::function<void()> visibility_listener_;
};

}  // namespace nubo::desktop
