// Another program holding key combinations: grabs each one named on the command line
// ("ctrl+alt+k", "super+v") on the root window, says "grabbed" and waits to be stopped.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool failed = false;
int on_error(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler(on_error);
  for (int i = 1; i < argc; ++i) {
    unsigned mods = 0;
    std::string combo = argv[i];
    std::string key;
    for (size_t start = 0;;) {
      const size_t end = combo.find('+', start);
      const std::string part = combo.substr(start, end - start);
      if (end == std::string::npos) {
        key = part;
        break;
      }
      if (part == "ctrl") mods |= ControlMask;
      if (part == "shift") mods |= ShiftMask;
      if (part == "alt") mods |= Mod1Mask;
      if (part == "super") mods |= Mod4Mask;
      start = end + 1;
    }
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
    if (code == 0) return 3;
    for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(dpy, code, mods | lock, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(dpy, False);
  if (failed) return 4;
  std::printf("grabbed\n");
  std::fflush(stdout);
  for (;;) pause();
}
