// Global shortcuts through keybinder, which grabs the keys on the toolkit's own connection.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <keybinder.h>
// Xlib and XInput name macros after our own types.
#undef Status
#undef KeyClass

#include <deque>
#include <set>
#include <utility>

#include "platform/hotkeys.h"

namespace nubo::platform {
namespace {

using Handler = std::function<void(const std::string&)>;

// The key presses the server really had, as opposed to its auto-repeats of a held key: raw
// XInput events never repeat. They come on a connection of our own, as the server sends none
// to the client whose grab is active. A grabbed press and its raw event carry the same time.
class RealPresses {
  struct CloseDisplay {
    void operator()(Display* dpy) const { XCloseDisplay(dpy); }
  };
  using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

 public:
  // Null when the server lacks XInput 2.1: every press then counts.
  static std::unique_ptr<RealPresses> open() {
    // A plain connection: this library cannot reach the program's connection registry, and a
    // lost display ends the toolkit's run (and this one's) anyway.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    DisplayPtr conn(dpy);
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 1;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
      return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XSync(dpy, False);
    return std::unique_ptr<RealPresses>(new RealPresses(std::move(conn), opcode));
  }

  ~RealPresses() { g_source_remove(watch_); }

  // Whether the press of `code` at `time` came from the keyboard rather than from auto-repeat.
  bool was_pressed(unsigned code, Time time) {
    // The raw event was sent before the grabbed press we are looking at: after a round trip it
    // is here.
    XSync(conn_.get(), False);
    drain();
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->first == code && it->second == time) {
        recent_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  RealPresses(DisplayPtr conn, int opcode)
      : conn_(std::move(conn)), opcode_(opcode) {
    // Read as they come, so that the server never holds a backlog of every key typed.
    watch_ = g_unix_fd_add(
        ConnectionNumber(conn_.get()), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
          auto* presses = static_cast<RealPresses*>(self);
          presses->drain();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  void drain() {
    Display* dpy = conn_.get();
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ ||
          !XGetEventData(dpy, &ev.xcookie)) {
        continue;
      }
      if (ev.xcookie.evtype == XI_RawKeyPress) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        recent_.emplace_back(static_cast<unsigned>(raw->detail), raw->time);
        // Only presses not yet matched by a grabbed one are looked for: the latest few.
        if (recent_.size() > kKept) recent_.pop_front();
      }
      XFreeEventData(dpy, &ev.xcookie);
    }
  }

  static constexpr size_t kKept = 64;
  DisplayPtr conn_;
  int opcode_;
  guint watch_ = 0;
  std::deque<std::pair<unsigned, Time>> recent_;
};

// Sees every event of the toolkit's connection before keybinder does. A shortcut held down
// comes back as a grabbed press at every auto-repeat: those are dropped here.
GdkFilterReturn drop_repeats(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(native);
  if (ev->type != KeyPress) return GDK_FILTER_CONTINUE;
  Display* dpy = ev->xkey.display;
  // Keybinder's grabs are on the root window; key presses for our own windows are not theirs.
  if (ev->xkey.window != DefaultRootWindow(dpy)) return GDK_FILTER_CONTINUE;
  if (static_cast<RealPresses*>(data)->was_pressed(ev->xkey.keycode, ev->xkey.time)) {
    return GDK_FILTER_CONTINUE;
  }
  // The repeat took the keyboard again; the keys typed next belong to the focused window.
  XUngrabKeyboard(dpy, ev->xkey.time);
  XFlush(dpy);
  return GDK_FILTER_REMOVE;
}

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts() {
    static const bool initialised = [] {
      keybinder_init();
      // Lives as long as the process, as keybinder's own filter does.
      if (RealPresses* presses = RealPresses::open().release()) {
        gdk_window_add_filter(nullptr, drop_repeats, presses);
      }
      return true;
    }();
    (void)initialised;
  }

  bool bind(const std::string& accelerator, Handler on_press) override {
    // One handler per shortcut, as a second registration of the same keys fails elsewhere.
    if (bound_.count(accelerator)) return false;
    auto* handler = new Handler(std::move(on_press));
    const gboolean ok = keybinder_bind_full(
        accelerator.c_str(),
        [](const char* keystring, void* data) {
          (*static_cast<Handler*>(data))(keystring);
          // The pressed key keeps the keyboard grabbed until it is released, and a paste
          // injected meanwhile would reach us instead of the focused application.
          Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
          XUngrabKeyboard(dpy, keybinder_get_current_event_time());
          XFlush(dpy);
        },
        handler, [](gpointer data) { delete static_cast<Handler*>(data); });
    if (!ok) {
      delete handler;  // keybinder keeps (and later destroys) only bindings that succeeded
      return false;
    }
    bound_.insert(accelerator);
    return true;
  }

  void unbind_all() override {
    for (const std::string& a : bound_) keybinder_unbind_all(a.c_str());
    bound_.clear();
  }

 private:
  std::set<std::string> bound_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create() {
  return std::make_unique<KeybinderShortcuts>();
}

}  // namespace nubo::platform
