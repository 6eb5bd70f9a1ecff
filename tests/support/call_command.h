#pragma once
#include "core/app_state.h"
#include "core/command_table.h"

namespace nubo::testing {

// Runs a command as the bridge would: arguments checked first, then the handler.
inline Result<Json> call_command(const CommandTable& table, AppState& app, const std::string& name,
                                 const Json& args = Json::object()) {
  auto checked = table.check(name, args);
  if (!checked) return Error{checked.error()};
  return table.find(name)->handler(app, checked.value());
}

}  // namespace nubo::testing
