#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/events.h"
#include "core/settings_state.h"
#include "history/database.h"
#include "history/session_history.h"
#include "platform/clipboard.h"
#include "platform/foreground_app.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "paste_queue/paste_queue.h"

namespace nubo {

class EditWatcher;

// What copy-back last wrote, so that the monitor can tell the program's own clipboard change
// from a user's copy. Written fingerprint first, then time; honoured for a few seconds.
struct SelfWriteSlot {
  std::atomic<uint64_t> fingerprint{0};  // 0: none set
  std::atomic<uint64_t> time{0};         // Unix seconds when it was set
};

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
  SelfWriteSlot self_write;

  // Desktop services; null without a display. Set at start-up before any command or task runs.
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::ForegroundApp> foreground_app;
  std::shared_ptr<platform::KeyInjector> key_injector;
  // The main window, set by the shell once it exists; null in headless runs.
  std::atomic<std::shared_ptr<platform::MainWindow>> main_window;
  // Brings edits of opened entries back (src/apps); made by the first open. Declared last so
  // that it stops before the database and the events go away.
  Guarded<std::shared_ptr<EditWatcher>> edit_watcher;
};

}  // namespace nubo
