#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/file_dialogs.h"
#include "platform/hotkeys.h"
#include "platform/shell.h"

// The toolkit's half of the desktop shell lives in a library of its own (libnubo-shell.so
// beside the executable), so that starts without a window never load GTK and WebKit. The
// library hands the program this table; the program's own definitions of the shell
// functions call through it once the library is loaded.
namespace nubo::platform {

struct ShellBackend {
  // Changes whenever the table's layout does: a library of another build is refused.
  static constexpr int kVersion = 1;
  int version = kVersion;

  Status (*init)() = nullptr;
  void (*run)() = nullptr;
  void (*quit)() = nullptr;
  void (*post)(std::function<void()> task) = nullptr;
  void (*post_after)(std::chrono::milliseconds delay, std::function<void()> task) = nullptr;
  bool (*invoke_and_wait)(const std::function<void()>& task) = nullptr;
  bool (*on_ui_thread)() = nullptr;
  ScreenPoint (*cursor_position)() = nullptr;
  std::vector<ScreenRect> (*monitors)() = nullptr;
  void (*set_prefer_dark)(bool dark) = nullptr;
  std::optional<bool> (*system_prefers_dark)() = nullptr;

  std::unique_ptr<WebWindow> (*create_window)(const WebWindow::Options& options) = nullptr;
  std::unique_ptr<Tray> (*create_tray)(const Tray::Options& options) = nullptr;
  std::unique_ptr<GlobalShortcuts> (*create_shortcuts)() = nullptr;
  void (*show_file_dialog)(const FileDialogRequest& request,
                           std::function<void(Result<std::vector<std::string>>)> done) = nullptr;
  Status (*watch_file_drops)(FileDropHandlers handlers) = nullptr;
};

}  // namespace nubo::platform

// The library's one exported name.
#define NUBO_SHELL_BACKEND_SYMBOL "nubo_shell_backend"
extern "C" const nubo::platform::ShellBackend* nubo_shell_backend();
