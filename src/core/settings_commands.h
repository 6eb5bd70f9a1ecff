#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace nubo {

struct AppState;
class CommandTable;
class Database;

// Keys inserted at every start when absent, in this order.
std::vector<std::pair<std::string, std::string>> seeded_settings();

Result<Json> get_settings(AppState& app);
Status reset_settings(AppState& app);

// The settings and data-path commands.
void register_settings_commands(CommandTable& table);

}  // namespace nubo
