#pragma once
#include "common/json.h"
#include "common/result.h"

namespace nubo {

class CommandTable;

namespace desktop {

// Start at log-on: registers or removes this executable with "--autostart".
Status toggle_autostart(bool enabled);
Result<bool> is_autostart_enabled();

// The Windows clipboard-history switch. Linux desktops keep no system clipboard history to
// switch off, so it reads as unavailable and setting it changes nothing.
bool get_windows_clipboard_history();
void set_windows_clipboard_history(bool enabled);

}  // namespace desktop
}  // namespace nubo
