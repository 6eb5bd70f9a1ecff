/*
 * Covers the text forms of a hotkey. parse_hook_hotkey turns settings text into the key code and
 * modifier flags a keyboard hook matches, and recorded_hotkey_text builds that text from a pressed
 * key. win_to_super and to_accelerator turn it into the bracketed accelerator form, and
 * route_shortcut maps a pressed accelerator to an action. The round-trip test checks that every
 * text the recorder produces for a named key is accepted by to_accelerator.
 */
#include "desktop/hotkey_text.h"

#include <gtest/gtest.h>

namespace nubo::desktop {
namespace {

// Arguments follow HookHotkey's brace order of ctrl, shift, alt, win, so hk(75, true, true) is
// Ctrl+Shift+K.
HookHotkey hk(uint32_t vk, bool ctrl = false, bool shift = false, bool alt = false,
              bool win = false) {
  return {vk, ctrl, shift, alt, win};
}

TEST(ParseHookHotkey, Table) {
  struct Case {
    const char* text;
    std::optional<HookHotkey> expected;
  };
  // Parsing ignores case and spaces and splits on '+'. Letters and digits map to their uppercase
  // ASCII code (V 86, K 75, 7 55) and F1 to F24 map to 112 to 135. Control, Menu, Meta, Super and
  // Command stand for the four modifiers. A text with no key part, a Key_N name or a multi-byte
  // character gives no hotkey.
  const Case cases[] = {
      {"Win+V", hk(86, false, false, false, true)},
      {"Ctrl+Shift+K", hk(75, true, true)},
      {" ctrl + shift + k ", hk(75, true, true)},
      {"Alt+Space", hk(32, false, false, true)},
      {"Control+Menu+Meta+Return", hk(13, true, false, true, true)},
      {"Super+F12", hk(123, false, false, false, true)},
      {"Command+7", hk(55, false, false, false, true)},
      {"F1", hk(112)},
      {"F24", hk(135)},
      {"F", hk(70)},
      {"Win+,", hk(44, false, false, false, true)},
      {"Ctrl+Home", hk(36, true)},
      {"End", hk(35)},
      {"PageUp", hk(33)},
      {"PageDown", hk(34)},
      {"Left", hk(37)},
      {"Up", hk(38)},
      {"Right", hk(39)},
      {"Down", hk(40)},
      {"Insert", hk(45)},
      {"Delete", hk(46)},
      {"Backspace", hk(8)},
      {"Tab", hk(9)},
      {"Enter", hk(13)},
      {"A+B", hk(66)},                 // a later key replaces an earlier one
      {"Ctrl+Bogus+V", hk(86, true)},  // unknown parts are skipped
      {"Ctrl+Shift", std::nullopt},    // modifiers only
      {"Win+Key_192", std::nullopt},   // a recorder name the hook cannot read
      {"Ctrl+F25", std::nullopt},
      {"F0", std::nullopt},
      {"Ctrl+\xC3\x89", std::nullopt},  // one character, but two bytes
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_hook_hotkey(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseHookHotkey, DebugForm) {
  EXPECT_EQ(debug_string(parse_hook_hotkey("Win+V")),
            "Some(HookHotkey { vk: 86, ctrl: false, shift: false, alt: false, win: true })");
  EXPECT_EQ(debug_string(std::nullopt), "None");
  // is_win_v needs V with win set and does not mind extra modifiers, so Ctrl+Win+V counts.
  EXPECT_TRUE(is_win_v(parse_hook_hotkey("Ctrl+Win+V")));
  EXPECT_FALSE(is_win_v(parse_hook_hotkey("Alt+V")));
  EXPECT_FALSE(is_win_v(parse_hook_hotkey("Win+C")));
}

TEST(Accelerator, WinBecomesSuper) {
  EXPECT_EQ(win_to_super("Win+V"), "Super+V");
  EXPECT_EQ(win_to_super("Ctrl+Win+Shift+Win"), "Ctrl+Super+Shift+Super");
  EXPECT_EQ(win_to_super("Alt+V"), "Alt+V");
}

TEST(Accelerator, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Modifiers come out in the fixed order Control, Shift, Alt, Super whatever the input order, and
  // letters become lower case. Named keys take keysym names, as Enter to Return and / to slash.
  // Key_N is accepted only when N has a keysym name. Unlike the hook parser, a second key
  // (Ctrl+A+B) or an unknown part fails.
  const Case cases[] = {
      {"Super+V", "<Super>v"},
      {"Win+V", "<Super>v"},
      {"Alt+V", "<Alt>v"},
      {"Ctrl+Shift+K", "<Control><Shift>k"},
      {"shift + CONTROL + k", "<Control><Shift>k"},  // same text whatever the order
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Alt+Space", "<Alt>space"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Ctrl+Backspace", "<Control>BackSpace"},
      {"Shift+Tab", "<Shift>Tab"},
      {"Insert", "Insert"},
      {"F5", "F5"},
      {"Super+F24", "<Super>F24"},
      {"Super+7", "<Super>7"},
      {"Ctrl+/", "<Control>slash"},
      {"Ctrl+Key_192", "<Control>grave"},
      {"Alt+Key_36", "<Alt>Home"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Ctrl+Key_999", std::nullopt},
      {"Ctrl+Key_", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+A+B", std::nullopt},
      {"Ctrl+Bogus", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_accelerator(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(RecordedText, Table) {
  struct Case {
    uint32_t vk;
    Modifiers mods;
    const char* expected;
  };
  // Modifiers read ctrl, shift, alt, win and are written in that order; keys without a name come
  // out as Key_ plus the decimal code, so 0xC0 gives Key_192.
  const Case cases[] = {
      {'K', {true, false, true, false}, "Ctrl+Alt+K"},
      {'A', {true, true, true, true}, "Ctrl+Shift+Alt+Win+A"},
      {'7', {}, "7"},
      {8, {}, "Backspace"},
      {9, {}, "Tab"},
      {13, {false, false, false, true}, "Win+Enter"},
      {32, {}, "Space"},
      {45, {}, "Insert"},
      {46, {}, "Delete"},
      {112, {}, "F1"},
      {135, {}, "F24"},
      {136, {}, "Key_136"},
      {27, {}, "Key_27"},
      {0xC0, {true}, "Ctrl+Key_192"},
  };
  for (const Case& c : cases) EXPECT_EQ(recorded_hotkey_text(c.vk, c.mods), c.expected);
}

TEST(RecordedText, EveryNamedKeyCanBeRegistered) {
  // Whatever the recorder produces for a key X can name, the shortcut facility accepts.
  for (uint32_t vk = 1; vk < 256; ++vk) {
    auto name = keysym_name_for_vk(vk);
    if (!name) continue;
    EXPECT_EQ(vk_for_keysym_name(*name), vk) << *name;
    const std::string text = recorded_hotkey_text(vk, {true, false, false, true});
    EXPECT_TRUE(to_accelerator(win_to_super(text))) << text;
  }
  EXPECT_EQ(vk_for_keysym_name("a"), 65u);
  EXPECT_EQ(vk_for_keysym_name("A"), 65u);
  EXPECT_EQ(vk_for_keysym_name("colon"), std::nullopt);
}

TEST(ShortcutRouting, Table) {
  struct Case {
    const char* what;
    const char* pressed;
    ShortcutContext ctx;
    ShortcutAction expected;
  };
  // ShortcutContext reads: program serves Win+V itself, main hotkey, sequential hotkey, sequential
  // mode on, nothing queued. The main hotkey is matched first, so equal texts toggle the window.
  // The sequential hotkey pastes while the mode is on or ids remain queued.
  const Case cases[] = {
      {"main hotkey",
       "<Control><Shift>k",
       {false, "Ctrl+Shift+K", "Alt+V", false, true},
       ShortcutAction::ToggleWindow},
      {"Win+V served by the program's own handling",
       "<Super>v",
       {true, "Win+V", "Alt+V", false, true},
       ShortcutAction::None},
      {"Win+V through the facility",
       "<Super>v",
       {false, "Win+V", "Alt+V", false, true},
       ShortcutAction::ToggleWindow},
      {"sequential with the mode on",
       "<Alt>v",
       {false, "Win+V", "Alt+V", true, true},
       ShortcutAction::PasteNext},
      {"sequential with ids left after the mode went off",
       "<Alt>v",
       {false, "Win+V", "Alt+V", false, false},
       ShortcutAction::PasteNext},
      {"sequential with the mode off and nothing queued",
       "<Alt>v",
       {false, "Win+V", "Alt+V", false, true},
       ShortcutAction::None},
      {"main wins when both are the same",
       "<Alt>v",
       {false, "Alt+V", "Alt+V", true, false},
       ShortcutAction::ToggleWindow},
      {"empty main hotkey", "<Alt>v", {false, "", "Alt+V", true, true}, ShortcutAction::PasteNext},
      {"anything else", "<Control>q", {false, "Win+V", "Alt+V", true, false}, ShortcutAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(route_shortcut(c.pressed, c.ctx), c.expected) << c.what;
}

}  // namespace
}  // namespace nubo::desktop
