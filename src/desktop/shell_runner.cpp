#include "desktop/shell_runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>

#include "core/app_state.h"
#include "desktop/dialog_commands.h"
#include "desktop/geometry.h"
#include "desktop/hotkey_commands.h"
#include "desktop/main_window.h"
#include "desktop/tray.h"
#include "desktop/window_commands.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace nubo::desktop {
namespace {

std::atomic<DesktopShell*> g_shell{nullptr};
// Set once the toolkit is up: a shell is on its way, and commands that need it wait for it.
std::atomic<bool> g_shell_coming{false};
std::mutex g_shell_mutex;
std::condition_variable g_shell_built;
constexpr std::chrono::seconds kShellWait{30};

// Copy-back's view of the main window: it runs on runtime workers, the window on the UI thread.
class CopyBackWindow final : public platform::MainWindow {
 public:
  explicit CopyBackWindow(DesktopShell& shell) : shell_(shell) {}
  void hide() override {
    platform::ui::invoke_and_wait([this] { shell_.window->hide(); });
  }
  void release_win_keys() override { shell_.window->release_win_keys(); }
  bool has_previous_window() override { return shell_.window->previous_window() != 0; }
  void restore_previous_focus() override { shell_.window->restore_previous_focus(); }

 private:
  DesktopShell& shell_;
};

// The edge-docking thread: only its clock runs here; each pass runs on the UI thread. A hidden
// window that is not docked gives a pass nothing to do, so the clock stops until it is shown.
class DockingClock {
 public:
  void wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

  void run(AppState& app, DesktopShell& shell) {
    auto pending = std::make_shared<std::atomic<bool>>(false);
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return shell.window->shown() || shell.window->edge_docked(); });
      }
      std::this_thread::sleep_for(kDockPassInterval);
      if (!app.settings.edge_docking.load() && !shell.window->edge_docked()) continue;
      if (pending->exchange(true)) continue;  // the last pass has not run yet
      platform::ui::post([&shell, pending] {
        shell.window->dock_pass();
        *pending = false;
      });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// "http://127.0.0.1:PORT/#token=..." -> "http://127.0.0.1:PORT/"
std::string origin_of(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

std::optional<std::string> read_setting(AppState& app, const char* key) {
  auto db = app.db.lock();
  auto v = db->get_setting(key);
  if (!v) return std::nullopt;
  return v.value();
}

}  // namespace

DesktopShell* running_shell() {
  if (DesktopShell* shell = g_shell.load()) return shell;
  // The page address is published before the window is built; a command that arrives in
  // between waits for the window rather than doing nothing and answering success. The UI
  // thread itself is building it and never waits.
  if (!g_shell_coming.load() || platform::ui::on_ui_thread()) return nullptr;
  std::unique_lock lock(g_shell_mutex);
  g_shell_built.wait_for(lock, kShellWait,
                         [] { return g_shell.load() != nullptr || !g_shell_coming.load(); });
  return g_shell.load();
}

void expect_shell() { g_shell_coming = true; }

Status prepare_shell() {
  Status s = platform::ui::init();
  {
    std::lock_guard lock(g_shell_mutex);
    g_shell_coming = s.ok();
  }
  // Commands that were waiting for a window go on without one.
  if (!s) g_shell_built.notify_all();
  return s;
}

int run_shell(AppState& app, const ShellOptions& options) {
  auto* shell = new DesktopShell;  // lives as long as the process
  auto wm = platform::open_system_window_manager();
  if (wm) {
    shell->window_manager = wm.value();
  } else {
    std::fprintf(stderr, "[WARN] No window manager access (%s): focus hand-over stays off\n",
                 wm.error().c_str());
  }

  platform::WebWindow::Options window_options;
  window_options.title = "云夹";
  window_options.width = 352;
  window_options.height = 380;
  window_options.url = options.page_url;
  window_options.origin = origin_of(options.page_url);
  window_options.keep_page = [&app] { return app.settings.sound_enabled.load(); };
  shell->window = std::make_unique<MainWindowController>(
      app, platform::WebWindow::create(window_options), shell->window_manager);
  app.main_window.store(std::make_shared<CopyBackWindow>(*shell));

  auto* docking = new DockingClock;  // lives as long as the process
  shell->window->on_visibility_change([docking] { docking->wake(); });
  shell->window->set_keep_above(app.window_pinned.load());
  if (options.show_window) shell->window->show_without_focus();

  std::thread([&app, shell, docking] {
    platform::name_this_thread("edge-docking");
    docking->run(app, *shell);
  }).detach();

  shell->hotkeys = std::make_unique<HotkeyService>(app, shell->window_manager, [shell] {
    platform::ui::post([shell] { shell->window->toggle(); });
  });
  shell->hotkeys->start();

  shell->tray = create_tray([shell] { shell->window->show_and_focus(); },
                            [] { platform::request_process_exit(); });
  shell->tray->set_visible(!app.settings.hide_tray_icon.load());
  watch_window_file_drops(app);

  const std::string theme = read_setting(app, "app.theme").value_or("retro");
  {
    auto cached = app.settings.theme.lock();
    *cached = theme;
  }
  shell->window->apply_theme(read_setting(app, "app.color_mode"));

  {
    std::lock_guard lock(g_shell_mutex);
    g_shell = shell;
  }
  g_shell_built.notify_all();
  platform::ui::run();
  return 0;
}

void activate_main_window() {
  if (DesktopShell* shell = running_shell()) {
    platform::ui::post([shell] { shell->window->show_and_focus(); });
  }
}

void stop_shell() { platform::ui::quit(); }

void register_shell_commands(CommandTable& table) {
  register_window_commands(table);
  register_hotkey_commands(table);
  register_dialog_commands(table);
}

}  // namespace nubo::desktop
