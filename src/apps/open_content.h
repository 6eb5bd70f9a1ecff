#pragma once
#include <cstdint>
#include <string>

#include "common/result.h"

namespace nubo {

struct AppState;

// Hands an entry to an application: links to the browser (or the chosen program), existing files
// to their program or shown selected in their folder, images held as data URLs as a PNG copy,
// and everything else as a text copy whose saved edits come back into the entry.
Status open_content(AppState& app, int64_t id, const std::string& content,
                    const std::string& content_type);

Status open_folder(const std::string& path);
Status open_file_with_default_app(const std::string& file_path);
Status open_file_location(const std::string& file_path);
Status open_data_folder();

}  // namespace nubo
