#pragma once

namespace nubo {

class CommandTable;

// copy_to_clipboard and save_file_copy, both run as runtime tasks.
void register_clipboard_commands(CommandTable& table);

}  // namespace nubo
