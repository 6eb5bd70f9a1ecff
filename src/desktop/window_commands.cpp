/*
 * Registers the window, tray, theme and process commands on a command table, each as a synchronous
 * handler. Work on the main window goes through with_window, which looks up the running shell and
 * runs the work on the UI thread while the command's thread waits. Without a shell the window work
 * is skipped, but changes to AppState and stored settings still happen. Most handlers return null
 * JSON; set_tray_visible can return the settings write error, and relaunch returns only when the
 * restart failed.
 */
#include "desktop/window_commands.h"

#include "core/app_state.h"
#include "core/command_table.h"
#include "desktop/main_window.h"
#include "desktop/shell_runner.h"
#include "platform/shell.h"

namespace nubo::desktop {
namespace {

// Runs `f` with the main window on the UI thread and waits for it; nothing without a shell.
template <typename F>
void with_window(F&& f) {
  // A null shell means no window exists, and f is then never called.
  DesktopShell* shell = running_shell();
  if (!shell) return;
  // Capturing by reference is sound here because invoke_and_wait does not return until the lambda
  // has run.
  platform::ui::invoke_and_wait([&] { f(*shell->window); });
}

}  // namespace

void register_window_commands(CommandTable& t) {
  using namespace param;
  t.add("toggle_window_cmd", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    with_window([](MainWindowController& w) { w.toggle(); });
    return Json(nullptr);
  });
  t.add("set_window_pinned", Mode::Sync, {boolean("pinned")},
        [](AppState& app, const Args& a) -> Result<Json> {
          // The flag is copied into the lambda by value, and the same value goes to AppState, the
          // window and the stored setting.
          const bool pinned = a.boolean("pinned");
          app.window_pinned = pinned;
          with_window([pinned](MainWindowController& w) { w.set_keep_above(pinned); });
          auto db = app.db.lock();
          (void)db->set_setting("app.window_pinned", pinned ? "true" : "false");  // never fails
          return Json(nullptr);
        });
  t.add("set_ignore_blur", Mode::Sync, {boolean("ignore")},
        [](AppState&, const Args& a) -> Result<Json> {
          if (DesktopShell* shell = running_shell()) shell->window->blur().set_ignore(a.boolean("ignore"));
          return Json(nullptr);
        });
  t.add("set_tray_visible", Mode::Sync, {boolean("visible")},
        [](AppState& app, const Args& a) -> Result<Json> {
          const bool visible = a.boolean("visible");
          // The stored flag is the inverse of the argument: "visible": true writes hide_tray_icon
          // = false, stored as the text "false".
          app.settings.hide_tray_icon = !visible;
          // A shell can exist without a tray, and then only the setting changes.
          if (DesktopShell* shell = running_shell(); shell && shell->tray) {
            platform::ui::invoke_and_wait([&] { shell->tray->set_visible(visible); });
          }
          auto db = app.db.lock();
          // By this point AppState and the tray already show the new state, so an error reported
          // here concerns only the stored setting.
          if (Status s = db->set_setting("app.hide_tray_icon", visible ? "false" : "true"); !s) {
            return Error{s.error()};
          }
          return Json(nullptr);
        });
  t.add("set_theme", Mode::Sync, {text("theme"), optional(text("color_mode"))},
        [](AppState& app, const Args& a) -> Result<Json> {
          {
            // The inner scope releases the theme lock before the UI-thread call, so the lock is
            // not held while this thread waits for the window.
            auto theme = app.settings.theme.lock();
            *theme = a.text("theme");
          }
          // A missing color_mode reaches apply_theme as an empty optional.
          const std::optional<std::string> mode = a.opt_text("color_mode");
          with_window([&](MainWindowController& w) { w.apply_theme(mode); });
          return Json(nullptr);
        });
  t.add("quit", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    // Only requests the exit and replies null at once.
    platform::request_process_exit();
    return Json(nullptr);
  });
  t.add("relaunch", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    // From the UI thread, so that the web view cannot start new helper processes between
    // the old ones ending and the exec.
    Status s = Error{"The window is gone"};
    if (running_shell()) {
      // The restart runs on the UI thread while a shell exists, and on the calling thread
      // otherwise.
      platform::ui::invoke_and_wait([&] { s = platform::restart_process(); });
    } else {
      s = platform::restart_process();
    }
    return Error{s.error()};  // only reached when the restart failed
  });

  // The page's own window operations.
  t.add("hide_window", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    with_window([](MainWindowController& w) { w.hide(); });
    return Json(nullptr);
  });
  t.add("start_window_drag", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    with_window([](MainWindowController& w) { w.begin_drag(); });
    return Json(nullptr);
  });
  t.add("set_window_size", Mode::Sync, {i32("width"), i32("height")},
        [](AppState&, const Args& a) -> Result<Json> {
          const int width = a.i32("width");
          const int height = a.i32("height");
          // Width and height are passed through without any range check.
          with_window([&](MainWindowController& w) { w.resize(width, height); });
          return Json(nullptr);
        });
}

}  // namespace nubo::desktop
