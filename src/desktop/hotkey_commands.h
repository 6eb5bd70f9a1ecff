#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "desktop/hotkey_text.h"
#include "desktop/trigger_debounce.h"
#include "paste_queue/paste_presses.h"
#include "platform/hotkeys.h"
#include "platform/window_manager.h"

namespace nubo {
struct AppState;
class CommandTable;
}  // namespace nubo

namespace nubo::desktop {

// The main hotkey and the sequential-paste hotkey. Win combinations of the main hotkey belong
// to the keyboard hook's own grab (keybinder would only fight it for the key); everything else
// goes through keybinder. The hook also records hotkeys for the settings page and reports
// Ctrl+C and Ctrl+V for the sounds.
class HotkeyService {
 public:
  // `toggle_window` shows or hides the main window; callable from any thread.
  HotkeyService(AppState& app, std::shared_ptr<platform::WindowManager> window_manager,
                std::function<void()> toggle_window);

  // UI thread. Start-up: the stored main hotkey (migrating the old Ctrl+Shift+V default), the
  // hook thread, then the registrations of both hotkeys.
  void start();
  // UI thread. Registers everything again with `hotkey` as the main hotkey. An error text
  // when nothing will serve it: another program holds the keys, or they cannot be named.
  Status register_hotkey(const std::string& hotkey);
  // UI thread. Registers both hotkeys again after the sequential one became `hotkey`; an
  // error text when the sequential hotkey could not be registered.
  Status register_sequential(const std::string& hotkey);
  // Any thread.
  void set_recording_mode(bool enabled);

  // Any thread. Why the main or the sequential hotkey does not work now, if it does not
  // (empty when it does): what the last registration of each reported.
  struct Problems {
    std::string main;
    std::string sequential;
  };
  Problems problems() const;

 private:
  Status bind_main(const std::string& text);
  Status bind_sequential(const std::string& text);
  void note_sequential(const Status& s);
  void on_shortcut(const std::string& accelerator);
  // Runs `task` on the hook thread and waits for its outcome.
  Status on_hook_thread(std::function<Status()> task);
  // Hook thread.
  void hook_begin(std::optional<HookHotkey> hotkey);
  Status hook_update();
  Status hook_grab(const HookHotkey& hotkey);
  void on_key(const platform::ObservedKey& key);
  void on_grabbed_hotkey();

  AppState& app_;
  std::shared_ptr<platform::WindowManager> wm_;
  std::function<void()> toggle_window_;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
  std::unique_ptr<platform::KeyboardHook> hook_;  // none when the display offers no hook

  Guarded<std::optional<HookHotkey>> hook_hotkey_;
  std::atomic<bool> win_v_intercept_{false};
  std::atomic<bool> hotkey_grabbed_{false};
  std::atomic<bool> recording_{false};
  TriggerDebounce debounce_;
  // Hook thread: the latest key-down was taken by recording. The grab reports the same press
  // after the hook saw it, when recording is already over.
  bool last_down_recorded_ = false;
  // Sequential-paste presses, one at a time in order.
  PastePresses paste_presses_;
  mutable Guarded<Problems> problems_;
};

// The stored main hotkey ("Win+V" when none is stored).
std::string stored_main_hotkey(AppState& app);

// register_hotkey, set_sequential_hotkey, set_recording_mode, get_hotkey_status.
void register_hotkey_commands(CommandTable& table);

}  // namespace nubo::desktop
