#pragma once

namespace nubo {
class CommandTable;
}

namespace nubo::desktop {

// toggle_window_cmd, set_window_pinned, set_ignore_blur, set_tray_visible, set_theme, quit,
// relaunch, and the page's own window operations (hide_window, start_window_drag,
// set_window_size). Without a shell (headless) they keep only their settings effects.
void register_window_commands(CommandTable& table);

}  // namespace nubo::desktop
