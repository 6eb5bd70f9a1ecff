#pragma once

namespace nubo {

class CommandTable;

// The sequential-paste queue, start at log-on, the system clipboard-history switch, the update
// download, and the window switches that only change a setting (their effect is read by the window
// code when it acts).
void register_desktop_commands(CommandTable& table);

}  // namespace nubo
