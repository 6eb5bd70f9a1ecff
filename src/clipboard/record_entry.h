#pragma once
#include <string>
#include <string_view>

namespace nubo {

struct AppState;

// Turns one captured item into a history entry: names its source, refines "text", removes
// older entries with the same content (when de-duplication is on), tags sensitive content,
// stores it in the database or, with persistence off, in the session list, lets the paste
// queue note it and emits "clipboard-updated". Never fails towards its caller. Called only by
// the monitor's task, so recordings never overlap.
void record_entry(AppState& app, std::string content_type, std::string content);

}  // namespace nubo
