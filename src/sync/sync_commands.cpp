#include "sync/sync_commands.h"

#include "core/app_state.h"
#include "core/command_table.h"

namespace nubo {

void register_sync_commands(CommandTable& table) {
  // Whether sync is on, as the task last found it; not whether a connection is up.
  table.add("get_mqtt_status", Mode::Sync, {}, [](AppState& app, const Args&) -> Result<Json> {
    return Json(app.sync.enabled_flag.load());
  });
  // Clears the flag, and has the task look at its settings now rather than at its next look:
  // the settings panel sends this after switching sync on or off.
  table.add("restart_mqtt_client", Mode::Sync, {}, [](AppState& app, const Args&) -> Result<Json> {
    app.sync.enabled_flag.store(false);
    app.sync.wake();
    return Json(nullptr);
  });
}

}  // namespace nubo
