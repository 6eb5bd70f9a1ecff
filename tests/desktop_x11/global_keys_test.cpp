// The global shortcuts and the keyboard hook on a private X server, with keys held down long
// enough for the server to repeat them, and let go while a grab of ours is still active.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework, whose names Xlib's macros (None, Bool) would rename.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status
#undef KeyClass

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "platform/hotkeys.h"
#include "platform/linux/shell_backend.h"
#include "support/temp_dir.h"
#include "x_session.h"

namespace nubo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The server repeats a held key after this delay, then at this interval: short, so that a
// test holds a key through many repeats in well under a second.
constexpr int kRepeatDelayMs = 150;
constexpr int kRepeatIntervalMs = 20;
// Held through the delay and about twenty repeats.
constexpr milliseconds kHold{kRepeatDelayMs + 20 * kRepeatIntervalMs};

// One private desktop for the whole suite: the toolkit opens its display once per process.
class GlobalKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    x_ = new XSession(dir_->path());
    if (!x_->error().empty()) return;
    setenv("DISPLAY", x_->display().c_str(), 1);
    // No accessibility bridge: it reaches for a session bus this desktop does not have.
    setenv("NO_AT_BRIDGE", "1", 1);
    keys_ = XOpenDisplay(nullptr);
    if (keys_) XkbSetAutoRepeatRate(keys_, XkbUseCoreKbd, kRepeatDelayMs, kRepeatIntervalMs);
  }
  static void TearDownTestSuite() {
    if (keys_) XCloseDisplay(keys_);
    delete x_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_EQ(x_->error(), "");
    ASSERT_NE(keys_, nullptr);
  }

  // Presses or lets go of keys as a keyboard would; returns once the server has handled them.
  static void keys(const std::vector<const char*>& names, bool down) {
    for (const char* name : names) {
      XTestFakeKeyEvent(keys_, XKeysymToKeycode(keys_, XStringToKeysym(name)), down, CurrentTime);
    }
    XSync(keys_, False);
  }

  // True when `check` holds all through `span`.
  static bool stays(const std::function<bool()>& check, milliseconds span) {
    return !wait_until([&] { return !check(); }, span);
  }

  static TempDir* dir_;
  static XSession* x_;
  static Display* keys_;
};

TempDir* GlobalKeys::dir_ = nullptr;
XSession* GlobalKeys::x_ = nullptr;
Display* GlobalKeys::keys_ = nullptr;

// What the hook reported, from its thread.
struct HookLog {
  std::mutex mutex;
  std::vector<platform::ObservedKey> keys;
  std::atomic<int> hotkeys{0};

  std::optional<platform::ObservedKey> find(const std::string& keysym, bool down) {
    std::lock_guard lock(mutex);
    for (const auto& k : keys) {
      if (k.keysym == keysym && k.down == down) return k;
    }
    return std::nullopt;
  }
};

std::unique_ptr<platform::KeyboardHook> start_hook(HookLog& log,
                                                   std::function<void()> on_hotkey = nullptr) {
  auto hook = platform::KeyboardHook::start(
      {[&log](const platform::ObservedKey& k) {
         std::lock_guard lock(log.mutex);
         log.keys.push_back(k);
       },
       [&log, on_hotkey] {
         ++log.hotkeys;
         if (on_hotkey) on_hotkey();
       }});
  if (!hook) return nullptr;
  auto grabbed = std::make_shared<std::promise<bool>>();
  auto* raw = hook.value().get();
  raw->post([raw, grabbed] {
    grabbed->set_value(raw->grab_hotkey(platform::KeyCombo{"v", false, false, false, true}).ok());
  });
  if (!grabbed->get_future().get()) return nullptr;
  return std::move(hook).value();
}

TEST_F(GlobalKeys, TheHookActsOnceOnAHotkeyHeldDownAndAgainOnTheNextPress) {
  HookLog log;
  auto hook = start_hook(log);
  ASSERT_TRUE(hook);

  keys({"Super_L", "v"}, true);
  ASSERT_TRUE(wait_until([&] { return log.hotkeys == 1; }));
  ASSERT_TRUE(stays([&] { return log.hotkeys == 1; }, kHold)) << log.hotkeys << " actions";
  keys({"v", "Super_L"}, false);

  // A new press acts again, also when it comes quickly.
  for (int press = 2; press <= 4; ++press) {
    keys({"Super_L", "v"}, true);
    keys({"v", "Super_L"}, false);
    EXPECT_TRUE(wait_until([&] { return log.hotkeys == press; }, seconds(10))) << log.hotkeys;
  }
  EXPECT_TRUE(stays([&] { return log.hotkeys == 4; }, milliseconds(300)));
}

// Keys let go before the hook has taken the grabbed press reach it through the grab, not as
// raw events: Super must not count as held afterwards, or a later Ctrl+V is not a paste.
TEST_F(GlobalKeys, TheHookSeesKeysLetGoWhileItsGrabIsStillActive) {
  HookLog log;
  std::promise<void> released;
  std::shared_future<void> released_future = released.get_future().share();
  auto hook = start_hook(log, [released_future] { released_future.wait_for(seconds(20)); });
  ASSERT_TRUE(hook);

  keys({"Super_L", "v"}, true);
  ASSERT_TRUE(wait_until([&] { return log.hotkeys == 1; }));
  // The hook thread is still in the hotkey's handler, its grab active: Super goes first, as
  // most hands and tools let go of it.
  keys({"Super_L"}, false);
  keys({"v"}, false);
  released.set_value();

  keys({"Control_L", "v"}, true);
  keys({"v", "Control_L"}, false);
  ASSERT_TRUE(wait_until([&] { return log.find("Control_L", false).has_value(); }));
  std::optional<platform::ObservedKey> ctrl_v;
  {
    std::lock_guard lock(log.mutex);
    for (const auto& k : log.keys) {
      if (k.keysym == "v" && k.down && k.mods.ctrl) ctrl_v = k;
    }
  }
  ASSERT_TRUE(ctrl_v.has_value());
  EXPECT_FALSE(ctrl_v->mods.super) << "Super still counted as held";
  EXPECT_FALSE(ctrl_v->mods.alt);
  EXPECT_EQ(log.hotkeys, 1);
}

TEST_F(GlobalKeys, AShortcutActsOnceWhileHeldAndOncePerQuickPress) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  void* shell = dlopen(NUBO_SHELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shell, nullptr) << dlerror();
  using Entry = const platform::ShellBackend* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(shell, NUBO_SHELL_BACKEND_SYMBOL));
  ASSERT_NE(entry, nullptr);
  auto shortcuts = entry()->create_shortcuts();
  int presses = 0;
  ASSERT_TRUE(shortcuts->bind("<Control><Alt>k", [&](const std::string&) { ++presses; }));
  auto pumped = [&](const std::function<bool()>& check) {
    return [&, check] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return check();
    };
  };

  keys({"Control_L", "Alt_L", "k"}, true);
  ASSERT_TRUE(wait_until(pumped([&] { return presses == 1; })));
  ASSERT_TRUE(stays(pumped([&] { return presses == 1; }), kHold)) << presses << " actions";
  keys({"k", "Alt_L", "Control_L"}, false);

  // A hand hitting the combination five times, 25 ms apart: five actions, none lost.
  for (int i = 0; i < 5; ++i) {
    keys({"Control_L", "Alt_L", "k"}, true);
    keys({"k", "Alt_L", "Control_L"}, false);
    std::this_thread::sleep_for(milliseconds(25));
  }
  EXPECT_TRUE(wait_until(pumped([&] { return presses == 6; }), seconds(10))) << presses;
  EXPECT_TRUE(stays(pumped([&] { return presses == 6; }), milliseconds(300))) << presses;
  shortcuts->unbind_all();
}

}  // namespace
}  // namespace nubo::testing
