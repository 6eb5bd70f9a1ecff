#pragma once
#include <atomic>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "history/database.h"

namespace nubo {

// The settings the core reads once at start; the flag commands change a field and its stored
// setting together. Flags are read from any thread without the database lock.
struct SettingsState {
  Guarded<std::string> theme{"retro"};
  Guarded<std::string> sequential_hotkey{"Alt+V"};
  std::atomic<bool> deduplicate{true};
  std::atomic<bool> persistent{true};
  std::atomic<bool> file_transfer_auto_close{false};
  std::atomic<bool> capture_files{true};
  std::atomic<bool> file_transfer_auto_copy{false};
  std::atomic<bool> silent_start{true};
  std::atomic<bool> delete_after_paste{false};
  std::atomic<bool> privacy_protection{true};
  std::atomic<bool> sequential_mode{false};
  std::atomic<bool> sound_enabled{false};
  std::atomic<bool> hide_tray_icon{false};
  std::atomic<bool> edge_docking{false};
  std::atomic<bool> follow_mouse{true};
};

// Flag rules: "is true" needs the exact text "true"; "not false" is true unless the text is
// exactly "false". A missing setting takes the field's own default.
bool flag_is_true(const std::optional<std::string>& stored, bool when_missing);
bool flag_not_false(const std::optional<std::string>& stored, bool when_missing);

// Fills the snapshot from the settings table. A read error counts as a missing setting.
void load_settings_snapshot(Database& db, SettingsState& settings);

// Whether start-up shows the main window: only when silent start is stored and is not "true",
// and the program was not started at log-on.
bool show_window_at_start(const std::optional<std::string>& silent_start, bool autostart_arg);

}  // namespace nubo
