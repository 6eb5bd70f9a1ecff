#pragma once

namespace nubo {

class CommandTable;

// Installed applications, associations and opening entries, folders and files with them.
void register_apps_commands(CommandTable& table);

}  // namespace nubo
