#pragma once
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace nubo::platform {

// The keys the program ever presses on the user's behalf.
enum class Key { Control, Shift, Alt, Super, V };

struct KeyEvent {
  Key key;
  bool down;
  bool operator==(const KeyEvent&) const = default;
};

// Injects key presses as if typed; they go to the window that has the focus.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Sends the events in order as one uninterrupted sequence.
  virtual Status send(std::span<const KeyEvent> events) = 0;
};

// Ctrl down, V down, V up, Ctrl up.
inline std::vector<KeyEvent> ctrl_v_sequence() {
  return {{Key::Control, true}, {Key::V, true}, {Key::V, false}, {Key::Control, false}};
}

Result<std::shared_ptr<KeyInjector>> open_system_key_injector();

}  // namespace nubo::platform
