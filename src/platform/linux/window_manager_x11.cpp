// Focus through the window manager (EWMH) and releasing Super through XTEST.
#include <mutex>

#include "platform/linux/clipboard_x11_connection.h"
#include "platform/window_manager.h"

namespace nubo::platform {
namespace {

// All methods share one display connection and take mutex_ first, so calls from different threads
// never interleave their requests on it.
class X11WindowManager final : public WindowManager {
 public:
  explicit X11WindowManager(std::unique_ptr<x11::Connection> conn)
      : conn_(std::move(conn)), active_window_(conn_->atom("_NET_ACTIVE_WINDOW")) {}

  uint64_t active_window() override {
    std::lock_guard lock(mutex_);
    conn_->begin_trap();
    // The trap wraps the property read so that a missing root property or an X error is caught
    // instead of reaching the default error handler.
    const auto ids = x11::read_property(conn_->display(), conn_->root(), active_window_, false).longs();
    const bool failed = conn_->end_trap() != 0;
    // The first long is the window id; a caught error or an empty property gives 0.
    return failed || ids.empty() ? 0 : ids[0];
  }

  void activate(uint64_t window) override {
    // 0 stands for no window, so nothing is sent.
    if (window == 0) return;
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->display();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(window);
    ev.xclient.message_type = active_window_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source indication: a pager, acting for the user
    ev.xclient.data.l[1] = CurrentTime;
    conn_->begin_trap();
    XSendEvent(dpy, conn_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // The trap's result is dropped: a target window that vanished leaves only an ignored error.
    conn_->end_trap();
  }

  void release_super_keys() override {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->display();
    char keys[32];
    // The keymap holds one bit per keycode: keycode 133 is byte 16, bit 5.
    XQueryKeymap(dpy, keys);
    bool sent = false;
    for (KeySym sym : {XK_Super_L, XK_Super_R}) {
      const KeyCode code = XKeysymToKeycode(dpy, sym);
      // Only a Super key that is held down gets a fake release.
      if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      sent = true;
    }
    // Syncing only when something was sent makes the releases reach the server before the call
    // returns.
    if (sent) XSync(dpy, False);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> conn_;
  Atom active_window_;
};

}  // namespace

Result<std::shared_ptr<WindowManager>> open_system_window_manager() {
  auto conn = x11::Connection::open();
  // A failed connection's error is passed on as it is.
  if (!conn) return Error{conn.error()};
  return std::shared_ptr<WindowManager>(std::make_shared<X11WindowManager>(std::move(conn).value()));
}

}  // namespace nubo::platform
