#pragma once
#include <cstdint>
#include <memory>

#include "common/result.h"

// The window manager's side of focus: which window is active, and handing the focus to
// another one. Callable from any thread.
namespace nubo::platform {

class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // The active window's id; 0 when there is none.
  virtual uint64_t active_window() = 0;
  // Asks the window manager to activate `window` (restoring and raising it) the way a pager or
  // taskbar does, which focus-stealing prevention lets through.
  virtual void activate(uint64_t window) = 0;
  // Lets go of Super keys that are down, so that keys injected next are not Super combinations
  // and the desktop does not act on a lone Super press.
  virtual void release_super_keys() = 0;
};

Result<std::shared_ptr<WindowManager>> open_system_window_manager();

}  // namespace nubo::platform
