#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Hotkey texts such as "Ctrl+Shift+K" or "Win+V": the hook's own reading of them, the form the
// global-shortcut facility (keybinder, GTK accelerator grammar) takes, and the text a recorded
// key press produces. Key codes are Windows virtual-key codes, the program's portable key names.
namespace nubo::desktop {

struct HookHotkey {
  uint32_t vk = 0;  // never 0 in a parsed value
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;
  bool operator==(const HookHotkey&) const = default;
};

inline constexpr uint32_t kVkV = 0x56;

// Modifiers and one key, joined by "+"; case and blanks around the parts do not matter.
// Unknown parts are skipped; the result is absent when no key part was found.
std::optional<HookHotkey> parse_hook_hotkey(std::string_view text);

// Log form: "Some(HookHotkey { vk: 86, ctrl: false, ... })" or "None".
std::string debug_string(const std::optional<HookHotkey>& hotkey);

// Whether the main hotkey is Win+V, the combination the program serves itself.
inline bool is_win_v(const std::optional<HookHotkey>& h) {
  return h && h->vk == kVkV && h->win;
}

// Every "Win" replaced by "Super", as the global-shortcut facility names the key.
std::string win_to_super(std::string_view text);

// The hotkey in the facility's grammar, modifiers in a fixed order so that equal hotkeys give
// equal texts: "Win+V" -> "<Super>v", "Ctrl+Shift+F5" -> "<Control><Shift>F5". Accepts the
// recorder's key names (including "Key_<code>") and the usual aliases. Absent when the text
// has no key, two keys or a part it does not know: such a hotkey is not registered.
std::optional<std::string> to_accelerator(std::string_view text);

// Modifier state for a recorded key press.
struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;
};

// The text a key press produces while recording, e.g. Ctrl+Alt+K, F5, Win+Key_192.
std::string recorded_hotkey_text(uint32_t vk, Modifiers mods);

// The X keysym name of a virtual key ("BackSpace", "a", "F5", "KP_Add"), and back. Letters are
// matched in either case. Absent for keys without a counterpart. A recorder should name the
// key by its unshifted keysym ("semicolon", not "colon").
std::optional<std::string> keysym_name_for_vk(uint32_t vk);
std::optional<uint32_t> vk_for_keysym_name(std::string_view name);

// What the global-shortcut handler does with a pressed shortcut.
enum class ShortcutAction { None, ToggleWindow, PasteNext };

struct ShortcutContext {
  bool win_v_intercept = false;  // Win+V is served by the program's own key handling
  std::string main_hotkey;       // stored main hotkey text
  std::string sequential_hotkey;
  bool sequential_mode = false;
  bool queue_empty = true;
};

// `pressed` is the accelerator the facility reported (as to_accelerator gives it). The main
// hotkey wins over the sequential one; the sequential one acts while the mode is on or ids
// are still queued.
ShortcutAction route_shortcut(std::string_view pressed, const ShortcutContext& ctx);

}  // namespace nubo::desktop
