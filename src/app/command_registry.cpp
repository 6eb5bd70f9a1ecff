/*
 * Fills one command table with every subsystem's commands by calling each subsystem's register
 * function once, in a fixed order; the shell commands come from the desktop namespace's own
 * register function.
 */
#include "app/command_registry.h"

#include "ai/ai_commands.h"
#include "apps/apps_commands.h"
#include "clipboard/clipboard_commands.h"
#include "core/command_table.h"
#include "core/settings_commands.h"
#include "desktop/desktop_commands.h"
#include "desktop/shell_runner.h"
#include "history/history_commands.h"
#include "sync/sync_commands.h"

namespace nubo {

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_history_commands(table);
  register_clipboard_commands(table);
  register_desktop_commands(table);
  desktop::register_shell_commands(table);
  register_ai_commands(table);
  register_apps_commands(table);
  register_sync_commands(table);
}

}  // namespace nubo
