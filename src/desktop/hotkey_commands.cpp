/*
 * Binds the main and sequential-paste hotkeys and turns their presses into actions. HotkeyService
 * sends a Win combination of the main hotkey to the keyboard hook's grab, which runs on the hook
 * thread, and everything else to GlobalShortcuts. hook_hotkey_ carries the parsed hotkey to that
 * thread, and hotkey_grabbed_ carries the grab's outcome back to bind_main. Presses arrive three
 * ways: on_shortcut from GlobalShortcuts, on_grabbed_hotkey from the grab, and on_key for every
 * key the hook observes. start must run before register_hotkey or register_sequential, since it
 * creates shortcuts_ and hook_; the commands at the end move registration onto the UI thread.
 */
#include "desktop/hotkey_commands.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "common/time_format.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "desktop/key_hook.h"
#include "desktop/shell_runner.h"
#include "paste_queue/sequential_paste.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace nubo::desktop {
namespace {

// Used when nothing is stored, and written back in place of the retired Ctrl+Shift+V.
constexpr const char* kDefaultMainHotkey = "Win+V";

// Flushes after each line so the log appears at once even when stdout is buffered.
void log_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Copies the cached text so the settings lock is released before binding or routing uses it.
std::string cached_sequential(AppState& app) {
  auto s = app.settings.sequential_hotkey.lock();
  return *s;
}

// The hook's grab names keys by X keysym, so a virtual key without a keysym name gives no combo,
// and hook_grab then reports an error.
std::optional<platform::KeyCombo> to_combo(const HookHotkey& h) {
  auto name = keysym_name_for_vk(h.vk);
  if (!name) return std::nullopt;
  return platform::KeyCombo{*name, h.ctrl, h.shift, h.alt, h.win};
}

}  // namespace

// Falls back to Win+V when the read fails or nothing is stored. A stored empty text is returned as
// it is and means no main hotkey.
std::string stored_main_hotkey(AppState& app) {
  auto db = app.db.lock();
  auto stored = db->get_setting("app.hotkey");
  return stored && stored.value() ? *stored.value() : kDefaultMainHotkey;
}

HotkeyService::HotkeyService(AppState& app, std::shared_ptr<platform::WindowManager> wm,
                             std::function<void()> toggle_window)
    : app_(app),
      wm_(std::move(wm)),
      toggle_window_(std::move(toggle_window)),
      paste_presses_(app) {}

void HotkeyService::start() {
  std::string text = kDefaultMainHotkey;
  {
    auto db = app_.db.lock();
    auto stored = db->get_setting("app.hotkey");
    if (stored && stored.value()) {
      text = *stored.value();
      // The old default collides with too many programs' own Ctrl+Shift+V.
      if (text == "Ctrl+Shift+V") {
        (void)db->set_setting("app.hotkey", kDefaultMainHotkey);  // next start tries again
        text = kDefaultMainHotkey;
      }
    }
  }
  // Parsed before the hook exists, so hook_begin gets its own copy by value while hook_hotkey_
  // holds the shared one for hook_update.
  std::optional<HookHotkey> parsed = parse_hook_hotkey(text);
  {
    auto h = hook_hotkey_.lock();
    *h = parsed;
    win_v_intercept_ = is_win_v(parsed);
  }

  shortcuts_ = platform::GlobalShortcuts::create();
  auto hook = platform::KeyboardHook::start(
      {[this](const platform::ObservedKey& k) { on_key(k); }, [this] { on_grabbed_hotkey(); }});
  if (hook) {
    hook_ = std::move(hook).value();
    // The first grab runs on the hook thread. register_hotkey below waits on hook_update, which
    // reads hook_hotkey_ again.
    hook_->post([this, parsed] { hook_begin(parsed); });
  } else {
    std::fprintf(stderr, "[WARN] Failed to set hook: %s\n", hook.error().c_str());
  }

  // Read again because the migration above may have rewritten the stored text.
  const std::string main_text = stored_main_hotkey(app_);
  if (!main_text.empty()) {
    (void)register_hotkey(main_text);  // the sequential hotkey with it
  } else {
    // With no main hotkey wanted, only the sequential one is bound, and problems_.main keeps its
    // empty initial value.
    note_sequential(bind_sequential(cached_sequential(app_)));
  }
}

Status HotkeyService::register_hotkey(const std::string& hotkey) {
  // GlobalShortcuts holds both hotkeys, so both are bound again below.
  shortcuts_->unbind_all();
  {
    auto h = hook_hotkey_.lock();
    *h = parse_hook_hotkey(hotkey);
    win_v_intercept_ = is_win_v(*h);
  }
  // The hook grabs Win combinations first; what it cannot hold goes to keybinder below.
  if (hook_) (void)on_hook_thread([this] { return hook_update(); });
  // An empty text leaves the main hotkey unbound without an error.
  Status main = hotkey.empty() ? Status{} : bind_main(hotkey);
  note_sequential(bind_sequential(cached_sequential(app_)));
  problems_.lock()->main = main ? "" : main.error();
  if (!main) log_line("[WARN] " + main.error());
  return main;
}

Status HotkeyService::register_sequential(const std::string& hotkey) {
  shortcuts_->unbind_all();
  Status sequential = bind_sequential(hotkey);
  // Unbinding took the main hotkey away too.
  (void)bind_main(stored_main_hotkey(app_));
  note_sequential(sequential);
  return sequential;
}

void HotkeyService::note_sequential(const Status& s) {
  problems_.lock()->sequential = s ? "" : s.error();
  if (!s) log_line("[WARN] " + s.error());
}

HotkeyService::Problems HotkeyService::problems() const { return *problems_.lock(); }

Status HotkeyService::bind_main(const std::string& text) {
  auto parsed = parse_hook_hotkey(text);
  // For Win+K with a hook present, a successful grab needs no keybinder binding, while a failed
  // grab falls through to keybinder as "<Super>k". Win+V is not given to keybinder while a hook
  // exists.
  if (hook_ && parsed && parsed->win) {
    if (hotkey_grabbed_.load()) return {};  // the hook's grab serves it
    // Without the grab the hook still sees Win+V pressed and opens the window itself.
    if (is_win_v(parsed)) return {};
  }
  // Keybinder also takes the Win combinations the hook cannot grab (keys it has no name for).
  auto accel = to_accelerator(win_to_super(text));
  if (!accel) return Error{"\"" + text + "\" cannot be used as a hotkey"};
  if (!shortcuts_->bind(*accel, [this](const std::string& a) { on_shortcut(a); })) {
    return Error{"Cannot register the hotkey " + text + ": another program already uses it"};
  }
  return {};
}

// Follows the same keybinder path as bind_main but never defers to the hook.
Status HotkeyService::bind_sequential(const std::string& text) {
  if (text.empty()) return {};  // no sequential hotkey wanted
  auto accel = to_accelerator(win_to_super(text));
  if (!accel) return Error{"\"" + text + "\" cannot be used as a hotkey"};
  if (!shortcuts_->bind(*accel, [this](const std::string& a) { on_shortcut(a); })) {
    return Error{"Cannot register the hotkey " + text + ": another program already uses it"};
  }
  return {};
}

Status HotkeyService::on_hook_thread(std::function<Status()> task) {
  // The promise is shared with the posted task, so the task can still run and set it after a
  // timeout has returned and dropped the future.
  auto outcome = std::make_shared<std::promise<Status>>();
  auto done = outcome->get_future();
  hook_->post([task = std::move(task), outcome] { outcome->set_value(task()); });
  // The hook thread only makes a few calls to the X server for this.
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return Error{"The keyboard hook does not answer"};
  }
  return done.get();
}

// Settings are read afresh on each press, so a change of hotkey or mode takes effect without
// rebinding the callback.
void HotkeyService::on_shortcut(const std::string& accelerator) {
  ShortcutContext ctx;
  ctx.win_v_intercept = win_v_intercept_.load();
  ctx.main_hotkey = stored_main_hotkey(app_);
  ctx.sequential_hotkey = cached_sequential(app_);
  ctx.sequential_mode = app_.settings.sequential_mode.load();
  ctx.queue_empty = app_.paste_queue.size() == 0;
  const ShortcutAction action = route_shortcut(accelerator, ctx);
  // Only presses that lead to an action are logged.
  if (action != ShortcutAction::None) log_line("Hotkey pressed: " + accelerator);
  switch (action) {
    case ShortcutAction::ToggleWindow: toggle_window_(); break;
    case ShortcutAction::PasteNext: paste_presses_.press(); break;
    case ShortcutAction::None: break;
  }
}

void HotkeyService::set_recording_mode(bool enabled) {
  // Set at once so that on_grabbed_hotkey ignores presses even before the hook thread applies the
  // blocking below.
  recording_.exchange(enabled);
  if (!hook_) return;
  hook_->post([this, enabled] {
    if (enabled) {
      // Holds the Win combinations that recording_blocked_keysyms lists while recording. The count
      // it returns is only logged.
      const int held = hook_->block_super_combinations(recording_blocked_keysyms());
      log_line("Recording mode ON: Blocked " + std::to_string(held) + " Win+ combinations");
    } else {
      hook_->block_super_combinations({});
      log_line("Recording mode OFF: Released blocked hotkeys");
    }
  });
}

Status HotkeyService::hook_grab(const HookHotkey& hotkey) {
  auto combo = to_combo(hotkey);
  Status s = combo ? hook_->grab_hotkey(combo) : Status(Error{"The key has no name on this keyboard"});
  // Set from the outcome either way, because bind_main reads it to decide whether keybinder must
  // take the main hotkey.
  hotkey_grabbed_ = s.ok();
  if (!s) {
    std::fprintf(stderr, "Failed to register global hotkey in hook thread: %s\n", s.error().c_str());
  }
  return s;
}

// Hook thread, first pass after start. Only a Win combination is grabbed; any other hotkey is left
// to GlobalShortcuts.
void HotkeyService::hook_begin(std::optional<HookHotkey> hotkey) {
  log_line("Hook thread: hotkey_for_thread = " + debug_string(hotkey));
  if (!hotkey) {
    log_line("Hook thread: No hotkey info available");
    hotkey_grabbed_ = false;
    return;
  }
  log_line("Hook thread: info.win = " + std::string(hotkey->win ? "true" : "false") +
           ", info.vk = " + std::to_string(hotkey->vk));
  if (!hotkey->win) {
    hotkey_grabbed_ = false;
    log_line("Hook thread: Hotkey is not a Win+ combination, skipping RegisterHotKey");
    return;
  }
  if (hook_grab(*hotkey)) {
    log_line("Global hotkey registered in hook thread for VK: " + std::to_string(hotkey->vk));
  }
}

Status HotkeyService::hook_update() {
  log_line("Hook thread: Received hotkey update request");
  (void)hook_->grab_hotkey(std::nullopt);
  std::optional<HookHotkey> hotkey;
  {
    auto h = hook_hotkey_.lock();
    // Copied under the lock that register_hotkey writes it under.
    hotkey = *h;
  }
  if (!hotkey) {
    hotkey_grabbed_ = false;
    return {};
  }
  if (!hotkey->win) {
    hotkey_grabbed_ = false;
    log_line("Hook thread: New hotkey is not a Win+ combination");
    return {};
  }
  Status s = hook_grab(*hotkey);
  if (s) log_line("Global hotkey UPDATED in hook thread for VK: " + std::to_string(hotkey->vk));
  return s;
}

void HotkeyService::on_grabbed_hotkey() {
  // While recording, the key is being recorded, not used.
  if (recording_.load() || last_down_recorded_) return;
  // debounce_ is the same object that react_to_key filters with in on_key, so both paths are
  // checked against the same recent triggers.
  if (!debounce_.accept(static_cast<uint64_t>(now_millis()))) return;
  log_line("WM_HOTKEY received! Triggering window...");
  // The Win keys are released before the window is toggled.
  if (wm_) wm_->release_super_keys();
  toggle_window_();
}

void HotkeyService::on_key(const platform::ObservedKey& key) {
  KeyHookContext ctx;
  ctx.win_v_intercept = win_v_intercept_.load();
  ctx.hotkey_grabbed = hotkey_grabbed_.load();
  ctx.sound_enabled = app_.settings.sound_enabled.load();
  const KeyHookReaction r =
      react_to_key(key, ctx, recording_, debounce_, static_cast<uint64_t>(now_millis()));
  // Only key-downs update the flag, so the following key-up does not clear it before the grab
  // reports the same press.
  if (key.down) last_down_recorded_ = r.recorded.has_value();
  if (r.recording_cancelled) app_.events.emit("recording-cancelled", nullptr);
  if (r.recorded) {
    log_line("Recorded Hotkey: " + *r.recorded);
    app_.events.emit("hotkey-recorded", *r.recorded);
  }
  if (r.fallback_trigger) log_line("[HOOK] Win+V Caught (Fallback Trigger)");
  // The Win keys are released before the fallback toggle below runs.
  if (r.release_win_keys && wm_) wm_->release_super_keys();
  if (r.fallback_trigger) toggle_window_();
  if (r.sound) app_.events.emit("play-sound", *r.sound);
}

void register_hotkey_commands(CommandTable& t) {
  using namespace param;
  // When no shell is running, the status stays at its default and the command reports success.
  t.add("register_hotkey", Mode::Sync, {text("hotkey")},
        [](AppState&, const Args& a) -> Result<Json> {
          const std::string hotkey = a.text("hotkey");
          Status s;
          if (DesktopShell* shell = running_shell()) {
            platform::ui::invoke_and_wait([&] { s = shell->hotkeys->register_hotkey(hotkey); });
          }
          if (!s) return Error{s.error()};
          return Json(nullptr);
        });
  t.add("set_sequential_hotkey", Mode::Sync, {text("hotkey")},
        [](AppState& app, const Args& a) -> Result<Json> {
          // The cache is updated first, so later presses and register_hotkey use the new text even
          // when binding fails.
          const std::string hotkey = a.text("hotkey");
          {
            auto cached = app.settings.sequential_hotkey.lock();
            *cached = hotkey;
          }
          Status registered;
          if (DesktopShell* shell = running_shell()) {
            platform::ui::invoke_and_wait(
                [&] { registered = shell->hotkeys->register_sequential(hotkey); });
          }
          auto db = app.db.lock();
          // Saved whether or not the registration succeeded.
          if (Status s = db->set_setting("app.sequential_hotkey", hotkey); !s) {
            return Error{s.error()};
          }
          // Kept as chosen: the keys may be free again at the next start.
          if (!registered) return Error{registered.error()};
          return Json(nullptr);
        });
  // Why a hotkey does not work, for the page to say so: null for a hotkey that works.
  t.add("get_hotkey_status", Mode::Sync, {}, [](AppState&, const Args&) -> Result<Json> {
    Json out = {{"main", nullptr}, {"sequential", nullptr}};
    // Both fields stay null when there is no running shell or no hotkey service.
    if (DesktopShell* shell = running_shell(); shell && shell->hotkeys) {
      const HotkeyService::Problems p = shell->hotkeys->problems();
      if (!p.main.empty()) out["main"] = p.main;
      if (!p.sequential.empty()) out["sequential"] = p.sequential;
    }
    return out;
  });
  t.add("set_recording_mode", Mode::Sync, {boolean("enabled")},
        [](AppState&, const Args& a) -> Result<Json> {
          // Not moved onto the UI thread, since set_recording_mode may be called from any thread.
          if (DesktopShell* shell = running_shell()) {
            shell->hotkeys->set_recording_mode(a.boolean("enabled"));
          }
          return Json(nullptr);
        });
}

}  // namespace nubo::desktop
