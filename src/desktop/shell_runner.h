#pragma once
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/shell.h"
#include "platform/window_manager.h"

namespace nubo {
struct AppState;
class CommandTable;
}  // namespace nubo

namespace nubo::desktop {

class HotkeyService;
class MainWindowController;

// The desktop half of a run with a display: the main window, its hotkeys and the tray. Made
// once on the UI thread and kept until the process ends.
struct DesktopShell {
  std::shared_ptr<platform::WindowManager> window_manager;  // null when it could not be had
  std::unique_ptr<MainWindowController> window;
  std::unique_ptr<HotkeyService> hotkeys;
  std::unique_ptr<platform::Tray> tray;
};

// The shell of this process; null in headless runs. While run_shell() is still building it,
// callers other than the UI thread wait for it (bounded).
DesktopShell* running_shell();

// A window is on its way: from now on commands that need it wait for it (bounded) instead of
// acting without one. Call it before the page address is published.
void expect_shell();

// Loads the toolkit and connects it to the display on the calling (main) thread, which becomes
// the UI thread. An error without a display or without the shell library; commands then stop
// waiting for a window.
Status prepare_shell();

struct ShellOptions {
  std::string page_url;      // the page with its access token
  bool show_window = false;  // start-up decided to show the window
};

// The desktop start-up steps (window, edge docking, hotkeys, tray, theme), then the UI loop
// on this thread until the program is asked to end. Returns the exit code.
int run_shell(AppState& app, const ShellOptions& options);

// A second launch asked this instance to show itself: shows and focuses the main window.
// Callable from any thread; does nothing without a shell.
void activate_main_window();

// Ends the UI loop (from any thread); run_shell() then returns 0.
void stop_shell();

// Every command of the window, the tray and the hotkeys.
void register_shell_commands(CommandTable& table);

}  // namespace nubo::desktop
