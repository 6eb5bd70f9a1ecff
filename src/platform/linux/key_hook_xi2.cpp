// The keyboard hook on X11: XInput2 raw key events on the root window show every key of the
// desktop (grabbed ones too) without taking it from anyone; passive grabs on the same
// connection hold the main hotkey and, while recording, the Super combinations. While one of
// those grabs is active the server sends this connection no raw events: the keys of that
// moment arrive as the grab's core events instead.
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include "platform/linux/clipboard_x11_connection.h"
// Xlib and XInput name macros after our own types.
#undef Status
#undef KeyClass
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/system.h"

namespace nubo::platform {
namespace {

struct Grab {
  KeyCode code = 0;
  unsigned mods = 0;
  bool operator<(const Grab& o) const { return code != o.code ? code < o.code : mods < o.mods; }
  bool operator==(const Grab& o) const = default;
};

KeyClass classify(KeySym sym) {
  switch (sym) {
    case XK_Escape: return KeyClass::Escape;
    case XK_Control_L: case XK_Control_R: return KeyClass::Control;
    case XK_Shift_L: case XK_Shift_R: return KeyClass::Shift;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return KeyClass::Alt;
    case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R: return KeyClass::Super;
    default: return KeyClass::Other;
  }
}

class Xi2KeyboardHook final : public KeyboardHook {
 public:
  Xi2KeyboardHook(std::unique_ptr<x11::Connection> conn, int xi_opcode, Handlers handlers)
      : conn_(std::move(conn)), xi_opcode_(xi_opcode), handlers_(std::move(handlers)) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Display* dpy = conn_->display();
    read_modifier_masks();
    // Keys already held when the hook starts count as held.
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int code = 8; code < 256; ++code) {
      if (keys[code / 8] & (1 << (code % 8))) held_[code] = true;
    }
    thread_ = std::thread([this] {
      name_this_thread("key-hook");
      loop();
    });
  }

  ~Xi2KeyboardHook() override {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    close(wake_fd_);
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    wake();
  }

  Status grab_hotkey(const std::optional<KeyCombo>& combo) override {
    if (main_ && !blockers_.count(*main_)) ungrab(*main_);
    main_.reset();
    if (!combo) return {};
    auto grab = to_grab(*combo);
    if (!grab) return Error{grab.error()};
    if (!blockers_.count(grab.value())) {
      if (Status s = take(grab.value()); !s) return s;
    }
    main_ = grab.value();
    return {};
  }

  int block_super_combinations(const std::vector<std::string>& keysyms) override {
    if (keysyms.empty()) {
      for (const Grab& g : blockers_) {
        if (!(main_ && *main_ == g)) ungrab(g);
      }
      blockers_.clear();
      return 0;
    }
    for (const std::string& name : keysyms) {
      auto grab = to_grab(KeyCombo{name, false, false, false, true});
      if (!grab || blockers_.count(grab.value())) continue;
      if ((main_ && *main_ == grab.value()) || take(grab.value())) blockers_.insert(grab.value());
    }
    return static_cast<int>(blockers_.size());
  }

 private:
  void wake() {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  void read_modifier_masks() {
    Display* dpy = conn_->display();
    XModifierKeymap* map = XGetModifierMapping(dpy);
    auto mask_of = [&](KeySym sym, unsigned fallback) -> unsigned {
      const KeyCode code = XKeysymToKeycode(dpy, sym);
      if (code != 0 && map) {
        for (int mod = 0; mod < 8; ++mod) {
          for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
          }
        }
      }
      return fallback;
    };
    alt_mask_ = mask_of(XK_Alt_L, Mod1Mask);
    super_mask_ = mask_of(XK_Super_L, Mod4Mask);
    num_lock_mask_ = mask_of(XK_Num_Lock, Mod2Mask);
    if (map) XFreeModifiermap(map);
    for (int code = 8; code < 256; ++code) {
      class_of_[code] = classify(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0));
    }
  }

  Result<Grab> to_grab(const KeyCombo& c) {
    Display* dpy = conn_->display();
    const KeySym sym = XStringToKeysym(c.keysym.c_str());
    if (sym == NoSymbol) return Error{"Unknown key " + c.keysym};
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return Error{"The keyboard has no key " + c.keysym};
    unsigned mods = 0;
    if (c.ctrl) mods |= ControlMask;
    if (c.shift) mods |= ShiftMask;
    if (c.alt) mods |= alt_mask_;
    if (c.super) mods |= super_mask_;
    return Grab{code, mods};
  }

  // Caps Lock and Num Lock must not stop a hotkey, so each grab comes in four variants.
  std::vector<unsigned> lock_variants() const {
    return {0, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  }

  Status take(const Grab& g) {
    Display* dpy = conn_->display();
    conn_->begin_trap();
    for (unsigned extra : lock_variants()) {
      XGrabKey(dpy, g.code, g.mods | extra, conn_->root(), False, GrabModeAsync, GrabModeAsync);
    }
    if (conn_->end_trap() != 0) {
      ungrab(g);
      return Error{"Another program has already taken this key combination"};
    }
    return {};
  }

  void ungrab(const Grab& g) {
    Display* dpy = conn_->display();
    conn_->begin_trap();
    for (unsigned extra : lock_variants()) XUngrabKey(dpy, g.code, g.mods | extra, conn_->root());
    conn_->end_trap();
  }

  HeldModifiers held_modifiers() {
    HeldModifiers m;
    for (int code = 8; code < 256; ++code) {
      if (!held_[code]) continue;
      switch (class_of_[code]) {
        case KeyClass::Control: m.ctrl = true; break;
        case KeyClass::Shift: m.shift = true; break;
        case KeyClass::Alt: m.alt = true; break;
        case KeyClass::Super: m.super = true; break;
        default: break;
      }
    }
    return m;
  }

  void on_raw_key(int code, bool down, Time time) {
    if (code < 8 || code > 255) return;
    if (down) raw_press_time_[code] = time;
    // The server repeats some raw releases; a key let go twice is reported once.
    if (!down && !held_[code]) return;
    observe(code, down);
  }

  void observe(int code, bool down) {
    const KeySym sym = XkbKeycodeToKeysym(conn_->display(), code, 0, 0);
    ObservedKey key;
    key.key_class = class_of_[code];
    if (const char* name = XKeysymToString(sym)) key.keysym = name;
    key.down = down;
    key.mods = held_modifiers();  // before this key changes them
    held_[code] = down;
    if (handlers_.on_key) handlers_.on_key(key);
  }

  // A key press sent through one of our grabs: the press that started it (whose raw event came
  // first), an auto-repeat of a held key, or a key pressed while the grab was still ours.
  void on_key_press(const XKeyEvent& ev) {
    const int code = static_cast<int>(ev.keycode);
    bool repeat = false;
    if (code >= 8 && code <= 255) {
      if (!held_[code]) {
        observe(code, true);
      } else {
        repeat = raw_press_time_[code] != ev.time;
      }
    }
    const unsigned relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
    // A held hotkey acts once, however long the server repeats it.
    if (!repeat && main_ && handlers_.on_hotkey && ev.keycode == main_->code &&
        (ev.state & relevant) == main_->mods) {
      handlers_.on_hotkey();
    }
    // Whatever key we hold, the keys typed next belong to the focused window, not to us.
    XUngrabKeyboard(conn_->display(), ev.time);
    XFlush(conn_->display());
  }

  // Only sent while a grab of ours is active, when the raw release is withheld.
  void on_key_release(const XKeyEvent& ev) {
    const int code = static_cast<int>(ev.keycode);
    if (code >= 8 && code <= 255 && held_[code]) observe(code, false);
  }

  void run_tasks() {
    uint64_t count;
    (void)!read(wake_fd_, &count, sizeof count);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

  void loop() {
    Display* dpy = conn_->display();
    while (!stop_) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ &&
            XGetEventData(dpy, &ev.xcookie)) {
          const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
          if (ev.xcookie.evtype == XI_RawKeyPress) on_raw_key(raw->detail, true, raw->time);
          if (ev.xcookie.evtype == XI_RawKeyRelease) on_raw_key(raw->detail, false, raw->time);
          XFreeEventData(dpy, &ev.xcookie);
        } else if (ev.type == KeyPress) {
          on_key_press(ev.xkey);
        } else if (ev.type == KeyRelease) {
          on_key_release(ev.xkey);
        } else if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          read_modifier_masks();
        }
      }
      pollfd fds[2] = {{conn_->fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) run_tasks();
    }
  }

  std::unique_ptr<x11::Connection> conn_;
  int xi_opcode_;
  Handlers handlers_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;

  // Hook thread only from here on (the constructor runs before the thread starts).
  bool held_[256] = {};
  Time raw_press_time_[256] = {};  // of each key's latest raw press
  KeyClass class_of_[256] = {};
  unsigned alt_mask_ = Mod1Mask;
  unsigned super_mask_ = Mod4Mask;
  unsigned num_lock_mask_ = Mod2Mask;
  std::optional<Grab> main_;
  std::set<Grab> blockers_;
};

}  // namespace

Result<std::unique_ptr<KeyboardHook>> KeyboardHook::start(Handlers handlers) {
  auto conn = x11::Connection::open();
  if (!conn) return Error{conn.error()};
  Display* dpy = conn.value()->display();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
    return Error{"The X server lacks the XInput extension"};
  }
  // Raw events reach every client regardless of grabs from version 2.1 on.
  int major = 2, minor = 1;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    return Error{"The X server lacks XInput 2.1"};
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, conn.value()->root(), &mask, 1);
  // A held key then repeats as presses alone, without a made-up release before each one.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(dpy, True, &detectable);
  XSync(dpy, False);
  return std::unique_ptr<KeyboardHook>(
      new Xi2KeyboardHook(std::move(conn).value(), opcode, std::move(handlers)));
}

}  // namespace nubo::platform
