#pragma once

namespace nubo {
struct AppState;
class CommandTable;
}  // namespace nubo

namespace nubo::desktop {

// pick_files, pick_folder and pick_save_path: the desktop's file chooser over the main window.
void register_dialog_commands(CommandTable& table);

// Files dragged onto the main window become the events "file-drag-enter", "file-drag-leave"
// and "file-drop" (an array of local paths). Call on the UI thread once the window exists.
void watch_window_file_drops(AppState& app);

}  // namespace nubo::desktop
