// Global shortcuts through keybinder, which grabs the keys on the toolkit's own connection.
#include <gdk/gdkx.h>
#include <keybinder.h>
#undef Status  // Xlib's, which would rename our own

#include <set>

#include "platform/hotkeys.h"

namespace nubo::platform {
namespace {

using Handler = std::function<void(const std::string&)>;

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts() {
    static const bool initialised = [] {
      keybinder_init();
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
