#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/clipboard_entry.h"

namespace nubo {

struct AppState;

// Turns one captured item into a history entry: names its source, refines "text", tags
// sensitive content, stores it in the database or, with persistence off, in the session list,
// lets the paste queue note it and emits "clipboard-updated". With de-duplication on, an older
// entry with the same content (or the content trimmed) is replaced, in one transaction for a
// row, and the new entry keeps its pin, tags and use count. Never fails towards its caller.
// Called only by the monitor's task, so recordings never overlap.
void record_entry(AppState& app, std::string content_type, std::string content);

// Id for a new session entry created at `now_ms`: its negated time, unless already taken.
int64_t unique_session_id(const std::vector<ClipboardEntry>& session, int64_t now_ms);

}  // namespace nubo
