/*
 * Converts hotkey texts between three readings. parse_hook_hotkey gives the modifier flags and
 * virtual key that the keyboard hook grabs, to_accelerator gives the keybinder accelerator that
 * GlobalShortcuts binds, and recorded_hotkey_text writes the text a recorded press produces. Both
 * readers split on "+", then trim and upper-case each part through split_plus before matching
 * modifiers and key names. keysym_name_for_vk and vk_for_keysym_name compute letters, digits and
 * F1 to F24, and look up kNamedKeys for the rest. route_shortcut compares accelerators in
 * canonical form to pick what a pressed shortcut does.
 */
#include "desktop/hotkey_text.h"

#include <charconv>
#include <vector>

#include "common/text.h"

namespace nubo::desktop {
namespace {

// Changes ASCII letters only; all other bytes are kept.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Always yields at least one part. An empty part, as in "Ctrl++V", is skipped by parse_hook_hotkey
// but makes to_accelerator fail.
std::vector<std::string> split_plus(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('+', start);
    // When end is npos, the length exceeds what remains, and substr takes the rest of the text.
    parts.push_back(upper_ascii(trim(text.substr(start, end - start))));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// "F1".."F24" -> 1..24, anything else 0.
int function_key_number(std::string_view token) {
  // A size of 2 to 4 admits up to three digits. from_chars must consume every character and the
  // range check keeps 1 to 24, so "F25", "F5X" and "F-1" all give 0.
  if (token.size() < 2 || token.size() > 4 || token[0] != 'F') return 0;
  int n = 0;
  const char* first = token.data() + 1;
  const char* last = token.data() + token.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last) return 0;
  return (n >= 1 && n <= 24) ? n : 0;
}

// Pairs a virtual key with its X keysym name. kNamedKeys is searched linearly in both directions.
struct NamedKey {
  uint32_t vk;
  const char* keysym;
};

// Keys with an X keysym name of their own; letters, digits and F-keys are computed.
constexpr NamedKey kNamedKeys[] = {
    {0x08, "BackSpace"}, {0x09, "Tab"},          {0x0D, "Return"},     {0x13, "Pause"},
    {0x1B, "Escape"},    {0x20, "space"},        {0x21, "Page_Up"},    {0x22, "Page_Down"},
    {0x23, "End"},       {0x24, "Home"},         {0x25, "Left"},       {0x26, "Up"},
    {0x27, "Right"},     {0x28, "Down"},         {0x2C, "Print"},      {0x2D, "Insert"},
    {0x2E, "Delete"},    {0x60, "KP_0"},         {0x61, "KP_1"},       {0x62, "KP_2"},
    {0x63, "KP_3"},      {0x64, "KP_4"},         {0x65, "KP_5"},       {0x66, "KP_6"},
    {0x67, "KP_7"},      {0x68, "KP_8"},         {0x69, "KP_9"},       {0x6A, "KP_Multiply"},
    {0x6B, "KP_Add"},    {0x6D, "KP_Subtract"},  {0x6E, "KP_Decimal"}, {0x6F, "KP_Divide"},
    {0xBA, "semicolon"}, {0xBB, "equal"},        {0xBC, "comma"},      {0xBD, "minus"},
    {0xBE, "period"},    {0xBF, "slash"},        {0xC0, "grave"},      {0xDB, "bracketleft"},
    {0xDC, "backslash"}, {0xDD, "bracketright"}, {0xDE, "apostrophe"},
};

// Punctuation typed as itself in a hotkey text, by its virtual key.
uint32_t vk_for_punctuation(char c) {
  // Returns the same virtual keys that kNamedKeys lists for these characters, so a punctuation key
  // typed as itself always has a keysym name.
  switch (c) {
    case ';':
      return 0xBA;
    case '=':
      return 0xBB;
    case ',':
      return 0xBC;
    case '-':
      return 0xBD;
    case '.':
      return 0xBE;
    case '/':
      return 0xBF;
    case '`':
      return 0xC0;
    case '[':
      return 0xDB;
    case '\\':
      return 0xDC;
    case ']':
      return 0xDD;
    case '\'':
      return 0xDE;
    default:
      return 0;
  }
}

// Key names the facility text may use (upper-cased), by virtual key.
struct KeyAlias {
  const char* token;
  uint32_t vk;
};
// Matched against upper-cased parts. Several aliases share a virtual key, and every key here also
// has an entry in kNamedKeys.
constexpr KeyAlias kKeyAliases[] = {
    {"SPACE", 0x20},     {"ENTER", 0x0D},     {"RETURN", 0x0D},  {"TAB", 0x09},
    {"BACKSPACE", 0x08}, {"DELETE", 0x2E},    {"DEL", 0x2E},     {"INSERT", 0x2D},
    {"INS", 0x2D},       {"HOME", 0x24},      {"END", 0x23},     {"PAGEUP", 0x21},
    {"PAGEDOWN", 0x22},  {"LEFT", 0x25},      {"UP", 0x26},      {"RIGHT", 0x27},
    {"DOWN", 0x28},      {"ARROWLEFT", 0x25}, {"ARROWUP", 0x26}, {"ARROWRIGHT", 0x27},
    {"ARROWDOWN", 0x28}, {"ESC", 0x1B},       {"ESCAPE", 0x1B},  {"PRINTSCREEN", 0x2C},
    {"PAUSE", 0x13},     {"SPACEBAR", 0x20},
};

// The virtual key a facility key token names, 0 when it names none.
uint32_t vk_for_accelerator_token(const std::string& t) {
  // Letters and digits are their own virtual key, because those codes equal upper-case ASCII and
  // the digit characters.
  if (t.size() == 1) {
    const char c = t[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint32_t>(c);
    return vk_for_punctuation(c);
  }
  // F1 is 112 and F24 is 135, so "F5" gives 116.
  if (int n = function_key_number(t)) return 111 + n;
  for (const KeyAlias& a : kKeyAliases) {
    if (t == a.token) return a.vk;
  }
  // Reads recorder text such as Key_192, which split_plus has upper-cased to KEY_192. The code
  // must be a full decimal number with a keysym name, so 192 becomes the grave key and KEY_999
  // gives 0.
  if (t.starts_with("KEY_")) {
    uint32_t code = 0;
    const char* first = t.data() + 4;
    const char* last = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(first, last, code);
    if (ec == std::errc() && ptr == last && first != last && keysym_name_for_vk(code)) return code;
  }
  return 0;
}

}  // namespace

// Unlike to_accelerator, a later key part replaces an earlier one instead of failing, and unknown
// parts such as Key_192 are skipped.
std::optional<HookHotkey> parse_hook_hotkey(std::string_view text) {
  HookHotkey h;
  for (const std::string& t : split_plus(text)) {
    if (t == "CTRL" || t == "CONTROL") {
      h.ctrl = true;
    } else if (t == "SHIFT") {
      h.shift = true;
    } else if (t == "ALT" || t == "MENU") {
      h.alt = true;
    } else if (t == "WIN" || t == "META" || t == "SUPER" || t == "COMMAND") {
      h.win = true;
    } else if (t == "SPACE") {
      h.vk = 32;
    } else if (t == "ENTER" || t == "RETURN") {
      h.vk = 13;
    } else if (t == "TAB") {
      h.vk = 9;
    } else if (t == "BACKSPACE") {
      h.vk = 8;
    } else if (t == "DELETE") {
      h.vk = 46;
    } else if (t == "INSERT") {
      h.vk = 45;
    } else if (t == "HOME") {
      h.vk = 36;
    } else if (t == "END") {
      h.vk = 35;
    } else if (t == "PAGEUP") {
      h.vk = 33;
    } else if (t == "PAGEDOWN") {
      h.vk = 34;
    } else if (t == "LEFT") {
      h.vk = 37;
    } else if (t == "UP") {
      h.vk = 38;
    } else if (t == "RIGHT") {
      h.vk = 39;
    } else if (t == "DOWN") {
      h.vk = 40;
    } else if (int n = function_key_number(t)) {
      h.vk = 111 + n;
    } else if (t.size() == 1) {
      // Keeps the byte value. For an upper-cased letter or a digit this equals its virtual key, so
      // "v" gives 86.
      h.vk = static_cast<unsigned char>(t[0]);
    }
  }
  if (h.vk == 0) return std::nullopt;
  return h;
}

std::string debug_string(const std::optional<HookHotkey>& h) {
  if (!h) return "None";
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "Some(HookHotkey { vk: " + std::to_string(h->vk) + ", ctrl: " + b(h->ctrl) +
         ", shift: " + b(h->shift) + ", alt: " + b(h->alt) + ", win: " + b(h->win) + " })";
}

// Case-sensitive and replaces every occurrence: "Win+V" becomes "Super+V", while "win+V" is left
// as it is.
std::string win_to_super(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find("Win", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append("Super");
    pos = hit + 3;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> to_accelerator(std::string_view text) {
  bool ctrl = false, shift = false, alt = false, super = false;
  uint32_t vk = 0;
  for (const std::string& t : split_plus(text)) {
    if (t == "CTRL" || t == "CONTROL" || t == "CMDORCTRL" || t == "COMMANDORCONTROL") {
      ctrl = true;
    } else if (t == "SHIFT") {
      shift = true;
    } else if (t == "ALT" || t == "OPTION") {
      alt = true;
    } else if (t == "SUPER" || t == "WIN" || t == "META" || t == "CMD" || t == "COMMAND") {
      super = true;
    } else {
      const uint32_t key = vk_for_accelerator_token(t);
      // A part that is neither a modifier nor a known key, or a second key, makes the whole hotkey
      // unusable.
      if (key == 0 || vk != 0) return std::nullopt;  // unknown part, or a second key
      vk = key;
    }
  }
  if (vk == 0) return std::nullopt;
  std::string out;
  // The fixed order makes "Shift+Ctrl+F5" and "Ctrl+Shift+F5" both give "<Control><Shift>F5".
  if (ctrl) out += "<Control>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  // Every nonzero key that vk_for_accelerator_token returns has a keysym name, so this dereference
  // holds.
  out += *keysym_name_for_vk(vk);
  return out;
}

std::string recorded_hotkey_text(uint32_t vk, Modifiers m) {
  std::string out;
  if (m.ctrl) out += "Ctrl+";
  if (m.shift) out += "Shift+";
  if (m.alt) out += "Alt+";
  if (m.win) out += "Win+";
  switch (vk) {
    case 0x08:
      return out + "Backspace";
    case 0x09:
      return out + "Tab";
    case 0x0D:
      return out + "Enter";
    case 0x20:
      return out + "Space";
    case 0x2D:
      return out + "Insert";
    case 0x2E:
      return out + "Delete";
    default:
      break;
  }
  // 112 to 135 are F1 to F24.
  if (vk >= 112 && vk <= 135) return out + "F" + std::to_string(vk - 111);
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    return out + static_cast<char>(vk);
  }
  // Other keys are written by code, and to_accelerator reads them back through its KEY_ branch;
  // 0xC0 gives "Key_192".
  return out + "Key_" + std::to_string(vk);
}

std::optional<std::string> keysym_name_for_vk(uint32_t vk) {
  // Letters become lower-case keysyms, so 0x56 gives "v".
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk - 'A' + 'a'));
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  for (const NamedKey& k : kNamedKeys) {
    if (k.vk == vk) return std::string(k.keysym);
  }
  return std::nullopt;
}

std::optional<uint32_t> vk_for_keysym_name(std::string_view name) {
  // A single character maps only to a letter, in either case, or a digit. Punctuation is found by
  // its keysym name, such as "semicolon", not by the character.
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint32_t>(c);
    return std::nullopt;
  }
  if (int n = function_key_number(name)) return 111 + n;
  for (const NamedKey& k : kNamedKeys) {
    if (name == k.keysym) return k.vk;
  }
  return std::nullopt;
}

ShortcutAction route_shortcut(std::string_view pressed, const ShortcutContext& ctx) {
  // While the program's own key handling serves Win+V, a keybinder report of "<Super>v" is dropped
  // and left to that handling.
  if (ctx.win_v_intercept && pressed == to_accelerator("Super+V")) return ShortcutAction::None;
  // Both sides are in canonical form. A main hotkey that cannot be converted gives an absent
  // value, which never equals pressed.
  if (to_accelerator(win_to_super(ctx.main_hotkey)) == pressed) {
    return ShortcutAction::ToggleWindow;
  }
  // Checked only after the main hotkey, so when both texts are the same the press toggles the
  // window.
  if (to_accelerator(win_to_super(ctx.sequential_hotkey)) == pressed &&
      (ctx.sequential_mode || !ctx.queue_empty)) {
    return ShortcutAction::PasteNext;
  }
  return ShortcutAction::None;
}

}  // namespace nubo::desktop
