/*
 * Registers the desktop commands on the table. The paste-queue commands come first, then
 * autostart, the system clipboard-history switch, the update download and two window switches.
 * Most are thin wrappers that turn a Status into JSON null or an error.
 */
#include "desktop/desktop_commands.h"

#include <atomic>

#include "core/app_state.h"
#include "core/command_table.h"
#include "desktop/system_integration.h"
#include "desktop/update_installer.h"
#include "paste_queue/sequential_paste.h"

namespace nubo {
namespace {

// Maps success to JSON null, the reply of commands that return nothing.
Result<Json> null_or_error(const Status& s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

// Placement and docking read these switches each time they act, so storing them is the
// whole effect.
struct WindowSwitch {
  const char* name;
  std::atomic<bool> SettingsState::*field;
  const char* key;
};

const WindowSwitch kWindowSwitches[] = {
    {"set_follow_mouse", &SettingsState::follow_mouse, "app.follow_mouse"},
    {"set_edge_docking", &SettingsState::edge_docking, "app.edge_docking"},
};

}  // namespace

void register_desktop_commands(CommandTable& t) {
  using namespace param;
  register_paste_queue_commands(t);
  t.add("toggle_autostart", Mode::Sync, {boolean("enabled")},
        [](AppState&, const Args& a) -> Result<Json> {
          return null_or_error(desktop::toggle_autostart(a.boolean("enabled")));
        });
  t.add("is_autostart_enabled", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    auto r = desktop::is_autostart_enabled();
    if (!r) return Error{r.error()};
    return Json(r.value());
  });
  t.add("get_windows_clipboard_history", Mode::Sync, {},
        [](AppState&, const Args&) -> Result<Json> {
          return Json(desktop::get_windows_clipboard_history());
        });
  t.add("set_windows_clipboard_history", Mode::Sync, {boolean("enabled")},
        [](AppState&, const Args& a) -> Result<Json> {
          desktop::set_windows_clipboard_history(a.boolean("enabled"));
          return Json(nullptr);
        });
  t.add("set_win_clipboard_disabled", Mode::Sync, {boolean("disabled")},
        [](AppState&, const Args& a) -> Result<Json> {
          // The same switch as set_windows_clipboard_history with the argument inverted: disabled
          // true turns history off.
          desktop::set_windows_clipboard_history(!a.boolean("disabled"));
          return Json(nullptr);
        });
  // The only Async command registered here. It passes the url along with the options from
  // system_update_options.
  t.add("download_and_install_update", Mode::Async, {text("url")},
        [](AppState&, const Args& a) -> Result<Json> {
          return null_or_error(desktop::download_and_install_update(
              a.text("url"), desktop::system_update_options()));
        });
  for (const WindowSwitch& w : kWindowSwitches) {
    t.add(w.name, Mode::Sync, {boolean("enabled")},
          [w](AppState& app, const Args& a) -> Result<Json> {
            const bool enabled = a.boolean("enabled");
            (app.settings.*w.field).store(enabled);
            auto db = app.db.lock();
            return null_or_error(db->set_setting(w.key, enabled ? "true" : "false"));
          });
  }
}

}  // namespace nubo
