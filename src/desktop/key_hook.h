#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/trigger_debounce.h"
#include "platform/hotkeys.h"

// What the keyboard hook makes of each key event of the desktop: recording a hotkey for the
// settings page, the program's own Win+V when no grab could be had, and the copy and paste
// sounds. The hook only watches; every key still reaches its program.
namespace nubo::desktop {

struct KeyHookContext {
  bool win_v_intercept = false;  // the main hotkey is Win+V
  bool hotkey_grabbed = false;   // the hook's grab of the main hotkey holds
  bool sound_enabled = false;
};

struct KeyHookReaction {
  std::optional<std::string> recorded;  // emit hotkey-recorded with this text
  bool recording_cancelled = false;     // emit recording-cancelled
  bool fallback_trigger = false;        // Win+V without a grab: toggle the window
  bool release_win_keys = false;
  std::optional<std::string> sound;  // emit play-sound with "copy" or "paste"
};

// `recording` is cleared when a key is recorded or Esc cancels; `debounce` is shared with the
// grabbed hotkey so that one press never toggles twice.
KeyHookReaction react_to_key(const platform::ObservedKey& key, const KeyHookContext& ctx,
                             std::atomic<bool>& recording, TriggerDebounce& debounce,
                             uint64_t now_ms);

// The keys whose Super combinations are held while recording, so that the desktop does not act
// on them: A-Z, 0-9, Space, Enter, Tab, Esc and Print.
const std::vector<std::string>& recording_blocked_keysyms();

}  // namespace nubo::desktop
