#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace nubo {

struct AppState;

// Puts an entry back on the clipboard and, with `paste`, pastes it into the application the
// user came from: makes way for it (hides the main window, or hands the focus back when the
// window is pinned), leaves the self-write fingerprint, writes the clipboard by content type,
// injects Ctrl+V, then deletes the entry (`delete_after_use`) or counts the use. Blocks the
// calling runtime worker for the short pauses between these steps.
Result<Json> copy_to_clipboard(AppState& app, const std::string& content,
                               const std::string& content_type, bool paste, int64_t id,
                               bool delete_after_use);

// Copies a file's bytes, replacing an existing target.
Result<Json> save_file_copy(const std::string& source_path, const std::string& target_path);

}  // namespace nubo
