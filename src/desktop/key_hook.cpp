#include "desktop/key_hook.h"

#include <vector>

#include "desktop/hotkey_text.h"

namespace nubo::desktop {

KeyHookReaction react_to_key(const platform::ObservedKey& key, const KeyHookContext& ctx,
                             std::atomic<bool>& recording, TriggerDebounce& debounce,
                             uint64_t now_ms) {
  using platform::KeyClass;
  KeyHookReaction r;
  const std::optional<uint32_t> vk = vk_for_keysym_name(key.keysym);
  const auto& m = key.mods;

  if (recording.load()) {
    if (key.key_class == KeyClass::Escape) {
      if (key.down && recording.exchange(false)) r.recording_cancelled = true;
      return r;
    }
    // Modifiers are part of the combination, never the combination itself.
    if (key.key_class != KeyClass::Other || !key.down) return r;
    // A key without a name of ours cannot be registered later: keep waiting for another.
    if (!vk) return r;
    const std::string text = recorded_hotkey_text(*vk, {m.ctrl, m.shift, m.alt, m.super});
    if (recording.exchange(false)) r.recorded = text;
    return r;
  }

  const bool only_super = m.super && !m.ctrl && !m.alt && !m.shift;
  if (vk == kVkV && ctx.win_v_intercept && only_super) {
    if (key.down && debounce.elapsed(now_ms)) {
      r.release_win_keys = true;
      // With the grab in place the grabbed key press does the rest.
      if (!ctx.hotkey_grabbed) {
        debounce.accept(now_ms);
        r.fallback_trigger = true;
      }
    }
    return r;
  }

  const bool only_ctrl = m.ctrl && !m.shift && !m.alt && !m.super;
  if (key.down && only_ctrl && ctx.sound_enabled) {
    if (vk == 'C') r.sound = "copy";
    if (vk == kVkV) r.sound = "paste";
  }
  return r;
}

const std::vector<std::string>& recording_blocked_keysyms() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (uint32_t vk = 'A'; vk <= 'Z'; ++vk) out.push_back(*keysym_name_for_vk(vk));
    for (uint32_t vk = '0'; vk <= '9'; ++vk) out.push_back(*keysym_name_for_vk(vk));
    for (uint32_t vk : {0x20u, 0x0Du, 0x09u, 0x1Bu, 0x2Cu}) out.push_back(*keysym_name_for_vk(vk));
    return out;
  }();
  return keys;
}

}  // namespace nubo::desktop
