#pragma once

namespace nubo {
class CommandTable;
// call_ai and check_ai_connectivity.
void register_ai_commands(CommandTable& table);
}  // namespace nubo
