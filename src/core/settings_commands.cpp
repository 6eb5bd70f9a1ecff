/*
 * Registers the settings and data-path commands and supplies two default lists: seeded_settings
 * for values written at start, and a separate display-only list that get_settings merges over the
 * stored rows. Each flag command updates a SettingsState field through a member pointer, then
 * writes the same value under its key as "true" or "false" text.
 */
#include "core/settings_commands.h"

#include <atomic>

#include "core/app_state.h"
#include "core/build_config.h"
#include "core/command_table.h"
#include "core/data_dir.h"
#include "core/machine_identity.h"

namespace nubo {
namespace {

// Values get_settings shows for keys that are not stored; they are never written back.
const std::vector<std::pair<std::string, std::string>>& shown_defaults() {
  // These differ from seeded_settings. That list adds mqtt_topic and the AI keys, while this one
  // adds the app.* switches.
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"mqtt_enabled", "true"},
      {"mqtt_server", build::kDefaultMqttHost},
      {"mqtt_port", "443"},
      {"mqtt_username", "nubopublic"},
      {"mqtt_password", build::kDefaultMqttPassword},
      {"app.autostart", "true"},
      {"app.persistent", "true"},
      {"app.deduplicate", "true"},
      {"app.capture_files", "true"},
      {"app.delete_after_paste", "false"},
      {"app.sequential_mode", "false"},
      {"app.privacy_protection", "true"},
      {"app.win_clipboard_disabled", "false"},
      {"app.sound_enabled", "false"},
      {"app.hide_tray_icon", "false"},
      {"app.edge_docking", "false"},
      {"app.follow_mouse", "true"},
      {"app.window_pinned", "false"},
      {"app.silent_start", "true"},
      {"app.theme", "retro"},
      {"app.color_mode", "system"},
      {"file_server_enabled", "false"},
  };
  return kDefaults;
}

// A flag command: the snapshot field first, then the stored text. A failed write is the
// command's error, so that the page does not show a switch the next start will undo.
struct FlagCommand {
  const char* name;
  // Pointer to the atomic member of SettingsState that the command changes. It is applied to
  // app.settings at call time.
  std::atomic<bool> SettingsState::*field;
  const char* key;
};

const FlagCommand kFlagCommands[] = {
    {"set_deduplication", &SettingsState::deduplicate, "app.deduplicate"},
    {"set_persistence", &SettingsState::persistent, "app.persistent"},
    {"set_capture_files", &SettingsState::capture_files, "app.capture_files"},
    {"set_auto_copy_file", &SettingsState::file_transfer_auto_copy, "file_transfer_auto_copy"},
    {"set_silent_start", &SettingsState::silent_start, "app.silent_start"},
    {"set_privacy_protection", &SettingsState::privacy_protection, "app.privacy_protection"},
    {"set_delete_after_paste", &SettingsState::delete_after_paste, "app.delete_after_paste"},
    {"set_sound_enabled", &SettingsState::sound_enabled, "app.sound_enabled"},
    {"set_file_server_auto_close", &SettingsState::file_transfer_auto_close,
     "file_transfer_auto_close"},
    {"set_sequential_mode", &SettingsState::sequential_mode, "app.sequential_mode"},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> seeded_settings() {
  return {
      {"mqtt_port", "443"},
      {"mqtt_enabled", "true"},
      {"mqtt_server", build::kDefaultMqttHost},
      {"mqtt_username", "nubopublic"},
      {"mqtt_password", build::kDefaultMqttPassword},
      {"mqtt_topic", ""},
      // Nothing reads this key; the build's AI key stays in the program (see build_info.h).
      {"ai_api_key", ""},
      {"ai_base_url", build::kDefaultAiBaseUrl},
      {"ai_model", "LongCat-Flash-Thinking-2601"},
      {"ai_enabled", "true"},
      {"ai_target_lang", "zh"},
      {"ai_enable_thinking", "false"},
      {"ai_thinking_budget", "1024"},
  };
}

Result<Json> get_settings(AppState& app) {
  Json out = Json::object();
  {
    // The database lock is held only for the query. The block releases it before the defaults are
    // merged.
    auto db = app.db.lock();
    Statement st = db->prepare("SELECT key, value FROM settings");
    for (;;) {
      auto more = st.step();
      // A failed step discards everything read so far and returns only the error.
      if (!more) return Error{more.error()};
      if (!more.value()) break;
      out[st.column_text(0)] = st.column_text(1);
    }
  }
  for (const auto& [key, value] : shown_defaults()) {
    // A stored value always wins. A stored app.theme of "dark" stays, while an absent
    // app.sound_enabled is shown as "false".
    if (!out.contains(key)) out[key] = value;
  }
  return out;
}

Status reset_settings(AppState& app) {
  auto db = app.db.lock();
  // Every row is deleted, seeded keys included. Only the anonymous identifier is written back,
  // recomputed from the current machine.
  if (auto s = db->exec("DELETE FROM settings"); !s) return s;
  return db->set_setting("app.anon_id", anonymous_id());
}

void register_settings_commands(CommandTable& t) {
  using namespace param;
  t.add("get_data_path", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    auto r = get_data_path();
    if (!r) return Error{r.error()};
    return Json(r.value());
  });
  t.add("set_data_path", Mode::Sync, {text("new_path")},
        [](AppState&, const Args& a) -> Result<Json> {
          if (auto s = set_data_path(a.text("new_path")); !s) return Error{s.error()};
          return Json(nullptr);
        });
  t.add("save_setting", Mode::Sync, {text("key"), text("value")},
        [](AppState& app, const Args& a) -> Result<Json> {
          auto db = app.db.lock();
          // Any key and value are stored as given, and the SettingsState snapshot is left
          // untouched.
          if (auto s = db->set_setting(a.text("key"), a.text("value")); !s) {
            return Error{s.error()};
          }
          return Json(nullptr);
        });
  t.add("get_settings", Mode::Sync, {},
        [](AppState& app, const Args&) -> Result<Json> { return get_settings(app); });
  t.add("reset_settings", Mode::Sync, {}, [](AppState& app, const Args&) -> Result<Json> {
    if (auto s = reset_settings(app); !s) return Error{s.error()};
    return Json(nullptr);
  });
  // Each entry becomes one command that takes a boolean "enabled". The lambda copies the entry's
  // name, member pointer and key.
  for (const FlagCommand& f : kFlagCommands) {
    t.add(f.name, Mode::Sync, {boolean("enabled")},
          [f](AppState& app, const Args& a) -> Result<Json> {
            const bool enabled = a.boolean("enabled");
            (app.settings.*f.field).store(enabled);
            auto db = app.db.lock();
            auto s = db->set_setting(f.key, enabled ? "true" : "false");
            if (!s) return Error{s.error()};
            return Json(nullptr);
          });
  }
}

}  // namespace nubo
