#pragma once
#include <atomic>
#include <filesystem>
#include <utility>

#include "core/events.h"
#include "core/settings_state.h"
#include "history/database.h"
#include "history/session_history.h"
#include "paste_queue/paste_queue.h"

namespace nubo {

// Every piece of shared state, created once at start-up and reached by every command and task.
// Each object has its own lock. Lock order: db, then session_history (then the paste queue).
struct AppState {
  explicit AppState(Database database, std::filesystem::path data_directory)
      : data_dir(std::move(data_directory)), db(std::move(database)) {}

  const std::filesystem::path data_dir;
  DbState db;
  SettingsState settings;
  SessionHistory session_history;
  PasteQueue paste_queue;
  EventHub events;
  // Keeps the main window above others and stops it hiding on blur.
  std::atomic<bool> window_pinned{false};
};

}  // namespace nubo
