#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "history/clipboard_entry.h"

namespace nubo {

struct AppState;
class CommandTable;

struct SearchResult {
  std::vector<ClipboardEntry> entries;  // the first `limit` matches, in listing order
  int64_t total = 0;                    // every match
};

// Searches the whole history as the page filters its list: "tag:NAME" asks for a tag equal to
// NAME, any other text for entries whose content (data URLs aside), source application or a
// tag holds it, case aside; an empty text matches everything. The scope is the listing's:
// every row, or with persistence off the pinned and tagged rows, plus the session entries.
// A negative `limit` means no limit.
Result<SearchResult> search_clipboard_history(AppState& app, const std::string& query,
                                              int32_t limit);

void register_search_command(CommandTable& table);

}  // namespace nubo
