/*
 * Turns stored setting text into the SettingsState snapshot using two ways of reading a flag. It
 * also decides whether the main window is shown at start.
 */
#include "core/settings_state.h"

namespace nubo {

bool flag_is_true(const std::optional<std::string>& stored, bool when_missing) {
  // Exact match only: "TRUE" or "1" read as false.
  return stored ? *stored == "true" : when_missing;
}

bool flag_not_false(const std::optional<std::string>& stored, bool when_missing) {
  // Any text but "false" counts as true, so "yes" or "0" read as true.
  return stored ? *stored != "false" : when_missing;
}

bool show_window_at_start(const std::optional<std::string>& silent_start, bool autostart_arg) {
  // A missing setting keeps the window hidden, as does "true". Only another stored text, such as
  // "false", shows it, and then only when autostart_arg is not set.
  return silent_start && *silent_start != "true" && !autostart_arg;
}

void load_settings_snapshot(Database& db, SettingsState& s) {
  auto read = [&](const char* key) -> std::optional<std::string> {
    auto r = db.get_setting(key);
    // A read error and an absent key both become nullopt, so the defaults below apply in either
    // case.
    return r ? r.value() : std::nullopt;
  };
  s.file_transfer_auto_close = flag_is_true(read("file_transfer_auto_close"), false);
  *s.theme.lock() = read("app.theme").value_or("retro");
  s.persistent = flag_is_true(read("app.persistent"), true);
  s.capture_files = flag_is_true(read("app.capture_files"), true);
  // Deduplication and follow_mouse use the looser reading, so they stay on unless the text is
  // exactly "false".
  s.deduplicate = flag_not_false(read("app.deduplicate"), true);
  s.file_transfer_auto_copy = flag_is_true(read("file_transfer_auto_copy"), false);
  s.silent_start = flag_is_true(read("app.silent_start"), true);
  s.delete_after_paste = flag_is_true(read("app.delete_after_paste"), false);
  s.privacy_protection = flag_is_true(read("app.privacy_protection"), true);
  s.sequential_mode = flag_is_true(read("app.sequential_mode"), false);
  *s.sequential_hotkey.lock() = read("app.sequential_hotkey").value_or("Alt+V");
  s.sound_enabled = flag_is_true(read("app.sound_enabled"), false);
  s.hide_tray_icon = flag_is_true(read("app.hide_tray_icon"), false);
  s.edge_docking = flag_is_true(read("app.edge_docking"), false);
  s.follow_mouse = flag_not_false(read("app.follow_mouse"), true);
}

}  // namespace nubo
