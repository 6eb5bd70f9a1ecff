#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "history/clipboard_entry.h"

namespace nubo {

struct AppState;
class CommandTable;

// Listing and tagging over both stores: database rows and session entries (negative ids).
Result<std::vector<ClipboardEntry>> get_clipboard_history(AppState& app, int32_t limit);
Result<std::vector<ClipboardEntry>> get_tag_items(AppState& app, const std::string& tag);
Result<std::map<std::string, int64_t>> get_all_tags_info(AppState& app);
Result<int64_t> update_tags(AppState& app, int64_t id, const std::vector<std::string>& tags);
Status toggle_clipboard_pin(AppState& app, int64_t id, bool is_pinned);
Status delete_clipboard_entry(AppState& app, int64_t id);
Status clear_clipboard_history(AppState& app);
Status rename_tag_globally(AppState& app, const std::string& old_name,
                          const std::string& new_name);
Status delete_tag_from_all(AppState& app, const std::string& tag_name);

// Pinned first, then newest first; equal entries keep their order.
void sort_for_listing(std::vector<ClipboardEntry>& entries);

void register_history_commands(CommandTable& table);

}  // namespace nubo
