#pragma once

namespace nubo {
class CommandTable;
// Every command of the built subsystems. A subsystem that is not built has no entries, so the
// bridge answers its commands as unknown.
void register_all_commands(CommandTable& table);
}  // namespace nubo
