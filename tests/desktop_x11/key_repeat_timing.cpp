// Apart from the tests' sources: Xlib's macros (None, Bool) collide with the test framework's names.
#include <X11/XKBlib.h>

#include "x_session.h"

namespace nubo::testing {

std::pair<std::chrono::milliseconds, std::chrono::milliseconds> key_repeat_timing(
    const std::string& display) {
  unsigned delay = 660, interval = 40;  // the server's defaults
  if (Display* dpy = XOpenDisplay(display.c_str())) {
    XkbGetAutoRepeatRate(dpy, XkbUseCoreKbd, &delay, &interval);
    XCloseDisplay(dpy);
  }
  return {std::chrono::milliseconds(delay), std::chrono::milliseconds(interval)};
}

}  // namespace nubo::testing
