#pragma once

namespace nubo {

class CommandTable;

// get_mqtt_status and restart_mqtt_client.
void register_sync_commands(CommandTable& table);

}  // namespace nubo
