// Key injection through the XTEST extension: the events reach the focused window as if typed.

#include <mutex>

#include "platform/input.h"
#include "platform/linux/clipboard_x11_connection.h"

namespace nubo::platform {
namespace {

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::Control: return XK_Control_L;
    case Key::Shift: return XK_Shift_L;
    case Key::Alt: return XK_Alt_L;
    case Key::Super: return XK_Super_L;
    case Key::V: return XK_v;
  }
  return NoSymbol;
}

class XTestInjector final : public KeyInjector {
 public:
  explicit XTestInjector(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}

  Status send(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mutex_);
    if (conn_->lost()) return Error{"Lost the connection to the display"};
    Display* dpy = conn_->display();
    std::vector<std::pair<KeyCode, bool>> codes;
    for (const auto& e : events) {
      const KeyCode code = XKeysymToKeycode(dpy, keysym_of(e.key));
      if (code == 0) return Error{"The keyboard has no key for the injected key"};
      codes.emplace_back(code, e.down);
    }
    for (auto [code, down] : codes) XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XSync(dpy, False);
    if (conn_->lost()) return Error{"Lost the connection to the display"};
    return {};
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> conn_;
};

}  // namespace

Result<std::shared_ptr<KeyInjector>> open_system_key_injector() {
  auto conn = x11::Connection::open();
  if (!conn) return Error{conn.error()};
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(conn.value()->display(), &event_base, &error_base, &major, &minor)) {
    return Error{"The X server lacks the XTEST extension"};
  }
  return std::shared_ptr<KeyInjector>(std::make_shared<XTestInjector>(std::move(conn).value()));
}

}  // namespace nubo::platform
