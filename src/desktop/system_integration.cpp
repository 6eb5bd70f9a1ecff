/*
 * Registers or removes the start-at-log-on entry through platform::AutostartEntry; the
 * clipboard-history switch always reads off and only logs when set.
 */
#include "desktop/system_integration.h"

#include <cstdio>

#include "platform/autostart.h"
#include "platform/system.h"

namespace nubo::desktop {

Status toggle_autostart(bool enabled) {
  auto entry = platform::AutostartEntry::open();
  if (!entry) return Error{"无法打开注册表项: " + entry.error()};
  const std::filesystem::path exe = platform::executable_path();
  // A relative or empty path fails before the entry is changed.
  if (!exe.is_absolute()) {
    return Error{"无法获取程序路径: the running executable cannot be resolved"};
  }
  auto line = platform::AutostartEntry::command_line(exe, "--autostart");
  // When no command line can be built, the entry is left as it was.
  if (!line) return Error{"路径包含无效字符"};
  if (enabled) {
    if (auto s = entry.value().write(line.value()); !s)
      return Error{"设置自启动失败: " + s.error()};
    std::printf("Autostart enabled: %s\n", line.value().c_str());
  } else {
    (void)entry.value().remove();  // there may be nothing to remove
    std::printf("Autostart disabled\n");
  }
  std::fflush(stdout);
  return {};
}

Result<bool> is_autostart_enabled() {
  auto entry = platform::AutostartEntry::open();
  if (!entry) return Error{"无法打开注册表项: " + entry.error()};
  return entry.value().enabled();
}

bool get_windows_clipboard_history() {
  return false;
}

void set_windows_clipboard_history(bool) {
  std::printf("Windows Clipboard History settings toggled (Soft switch only).\n");
  std::fflush(stdout);
}

}  // namespace nubo::desktop
