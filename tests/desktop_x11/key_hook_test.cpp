/*
 * Checks react_to_key, the decision made for each observed key: turning a key into hotkey text
 * while recording, cancelling with Escape, the Win+V fallback trigger with its debounce, and the
 * copy and paste sounds. Each test builds one Hook whose recording flag, debounce and context
 * persist across its presses, so a later expectation depends on what earlier presses changed.
 * Times are given in milliseconds, as the debounce reads them, and default to one fixed value
 * where a test does not care.
 */
#include "desktop/key_hook.h"

#include <gtest/gtest.h>

namespace nubo::desktop {
namespace {

using platform::KeyClass;
using platform::ObservedKey;

// With no modifiers and KeyClass::Other the result stands for a plain key with nothing held.
ObservedKey key(std::string keysym, bool down, platform::HeldModifiers mods = {},
                KeyClass cls = KeyClass::Other) {
  return {cls, std::move(keysym), down, mods};
}

// The HeldModifiers fields run Ctrl, Shift, Alt, Super: {true, false, true, false} is recorded as
// "Ctrl+Alt+K" and all four as "Ctrl+Shift+Alt+Win+7".
constexpr platform::HeldModifiers kSuper{false, false, false, true};
constexpr platform::HeldModifiers kCtrl{true, false, false, false};

struct Hook {
  std::atomic<bool> recording{false};
  TriggerDebounce debounce;
  KeyHookContext ctx;
  // Every press goes through the same flag and debounce, so a recording ended by one press stays
  // ended for the next, and a trigger at one time blocks a trigger soon after.
  KeyHookReaction press(const ObservedKey& k, uint64_t now = 1'000'000) {
    return react_to_key(k, ctx, recording, debounce, now);
  }
};

TEST(KeyHook, RecordingTurnsTheNextKeyIntoHotkeyText) {
  Hook h;
  h.recording = true;
  // Modifiers and Super alone are part of a combination, not one.
  EXPECT_FALSE(h.press(key("Control_L", true, {}, KeyClass::Control)).recorded);
  EXPECT_FALSE(h.press(key("Super_L", true, {}, KeyClass::Super)).recorded);
  // The key-up is ignored without ending recording, which is why the key-down just after is still
  // recorded.
  EXPECT_FALSE(h.press(key("k", false, {true, false, true, false})).recorded) << "key-ups never";
  EXPECT_EQ(h.press(key("k", true, {true, false, true, false})).recorded, "Ctrl+Alt+K");
  EXPECT_FALSE(h.recording) << "one key ends recording";
  EXPECT_FALSE(h.press(key("j", true)).recorded);
}

TEST(KeyHook, RecordingNamesKeysLikeTheRecorder) {
  struct Case {
    ObservedKey key;
    std::string text;
  } cases[] = {
      {key("F5", true), "F5"},
      {key("space", true, {false, true, false, false}), "Shift+Space"},
      {key("Return", true, kSuper), "Win+Enter"},
      {key("semicolon", true, kCtrl), "Ctrl+Key_186"},
      {key("7", true, {true, true, true, true}), "Ctrl+Shift+Alt+Win+7"},
  };
  // A fresh Hook per case, since recording one key switches recording off.
  for (const Case& c : cases) {
    Hook h;
    h.recording = true;
    EXPECT_EQ(h.press(c.key).recorded, c.text) << c.key.keysym;
  }
}

TEST(KeyHook, EscapeCancelsRecordingOnce) {
  Hook h;
  h.recording = true;
  // Only the key-down of Escape cancels; the key-up leaves recording on, so the next line can
  // still cancel.
  EXPECT_FALSE(h.press(key("Escape", false, {}, KeyClass::Escape)).recording_cancelled);
  EXPECT_TRUE(h.press(key("Escape", true, {}, KeyClass::Escape)).recording_cancelled);
  EXPECT_FALSE(h.recording);
  EXPECT_FALSE(h.press(key("Escape", true, {}, KeyClass::Escape)).recording_cancelled)
      << "Esc outside recording is just a key";
}

TEST(KeyHook, WinVWithoutGrabTogglesOncePerDebounceWindow) {
  Hook h;
  h.ctx.win_v_intercept = true;
  // The key-up at 10'050 never triggers, a second key-down at 10'150 falls inside the window the
  // first trigger opened, and one at 10'250 falls outside it.
  const auto first = h.press(key("v", true, kSuper), 10'000);
  EXPECT_TRUE(first.fallback_trigger);
  EXPECT_TRUE(first.release_win_keys);
  EXPECT_FALSE(h.press(key("v", false, kSuper), 10'050).fallback_trigger);
  EXPECT_FALSE(h.press(key("v", true, kSuper), 10'150).fallback_trigger) << "150 ms later";
  EXPECT_TRUE(h.press(key("v", true, kSuper), 10'250).fallback_trigger) << "250 ms after the first";
}

TEST(KeyHook, WinVInterceptionNeedsExactlySuper) {
  Hook h;
  h.ctx.win_v_intercept = true;
  EXPECT_FALSE(h.press(key("v", true, {false, true, false, true})).fallback_trigger) << "Win+Shift+V";
  EXPECT_FALSE(h.press(key("v", true, {})).fallback_trigger);
  h.ctx.win_v_intercept = false;
  EXPECT_FALSE(h.press(key("v", true, kSuper)).fallback_trigger) << "another main hotkey";
}

TEST(KeyHook, WithTheGrabInPlaceWinVOnlyReleasesSuper) {
  Hook h;
  h.ctx.win_v_intercept = true;
  h.ctx.hotkey_grabbed = true;
  // With the hotkey grabbed the hook neither triggers nor arms the debounce, so the debounce has
  // already elapsed one millisecond later; it still asks for Super to be released.
  const auto r = h.press(key("v", true, kSuper), 10'000);
  EXPECT_FALSE(r.fallback_trigger);
  EXPECT_TRUE(r.release_win_keys);
  EXPECT_TRUE(h.debounce.elapsed(10'001)) << "the grabbed press still gets through";
}

TEST(KeyHook, CopyAndPasteSoundsOnlyWhenEnabledAndOnlyForPlainCtrl) {
  Hook h;
  // Sounds are off in a default context, so even plain Ctrl+C stays silent.
  EXPECT_FALSE(h.press(key("c", true, kCtrl)).sound);
  h.ctx.sound_enabled = true;
  EXPECT_EQ(h.press(key("c", true, kCtrl)).sound, "copy");
  EXPECT_EQ(h.press(key("v", true, kCtrl)).sound, "paste");
  EXPECT_FALSE(h.press(key("c", false, kCtrl)).sound);
  EXPECT_FALSE(h.press(key("c", true, {true, true, false, false})).sound) << "Ctrl+Shift+C";
  EXPECT_FALSE(h.press(key("x", true, kCtrl)).sound);
  // While recording, Ctrl+C becomes hotkey text instead of a copy sound.
  h.recording = true;
  EXPECT_FALSE(h.press(key("c", true, kCtrl)).sound) << "recording takes the key";
}

}  // namespace
}  // namespace nubo::desktop
