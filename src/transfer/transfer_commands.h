#pragma once

namespace nubo {
class CommandTable;
struct AppState;
class Runtime;
}  // namespace nubo

namespace nubo::transfer {

// The transfer commands: server control, addresses and pairing, the conversation, download
// links and pasted images.
void register_transfer_commands(CommandTable& table);

// Creates the transfer service on the runtime and hands it to the shared state. The server
// itself stays off until the user turns it on.
void start_transfer_service(AppState& app, Runtime& runtime);

}  // namespace nubo::transfer
