#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

// System-wide keys: shortcuts registered through the toolkit, and the keyboard hook, a thread
// that watches every key event of the desktop and holds grabs of its own.
namespace nubo::platform {

// Shortcuts from accelerator texts in the toolkit's grammar ("<Control><Shift>k", "<Super>v").
// UI thread only; handlers run on the UI thread.
class GlobalShortcuts {
 public:
  static std::unique_ptr<GlobalShortcuts> create();
  virtual ~GlobalShortcuts() = default;
  // False when the text does not parse or another program holds the keys.
  virtual bool bind(const std::string& accelerator,
                    std::function<void(const std::string& accelerator)> on_press) = 0;
  virtual void unbind_all() = 0;
};

enum class KeyClass { Other, Escape, Control, Shift, Alt, Super };

struct HeldModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

// One key event as the hook saw it.
struct ObservedKey {
  KeyClass key_class = KeyClass::Other;
  std::string keysym;  // the key's unshifted keysym name: "v", "F5", "semicolon"
  bool down = false;
  HeldModifiers mods;  // modifier keys held when it happened (the key itself not counted)
};

// A key combination for a grab: an X keysym name and the modifiers.
struct KeyCombo {
  std::string keysym;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

// The keyboard hook thread, on a display connection of its own. It only observes: every key
// still reaches the program it was meant for, except the combinations it grabs.
class KeyboardHook {
 public:
  struct Handlers {
    std::function<void(const ObservedKey&)> on_key;  // every key event of the desktop
    std::function<void()> on_hotkey;                 // the grabbed main hotkey was pressed
  };
  // Starts the thread. An error when the display lacks what observing keys needs.
  static Result<std::unique_ptr<KeyboardHook>> start(Handlers handlers);
  virtual ~KeyboardHook() = default;

  // Runs `task` on the hook thread, after the tasks posted before it.
  virtual void post(std::function<void()> task) = 0;

  // Hook thread only. Grabs `combo` as the main hotkey in place of the previous one (none:
  // only let go). An error text when another program holds it or the key is unknown.
  virtual Status grab_hotkey(const std::optional<KeyCombo>& combo) = 0;
  // Hook thread only. Grabs the Super combinations of these keys so that the desktop does not
  // act on them while a hotkey is being recorded; returns how many are held. With an empty
  // list every such grab is let go (the main hotkey stays grabbed).
  virtual int block_super_combinations(const std::vector<std::string>& keysyms) = 0;
};

}  // namespace nubo::platform
