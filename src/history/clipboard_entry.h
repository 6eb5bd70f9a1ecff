#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace nubo {

// One history entry. A positive id is a row of clipboard_history; a negative id is a session
// entry that lives only in memory while persistence is off.
struct ClipboardEntry {
  int64_t id = 0;
  std::string content_type;
  std::string content;
  std::string source_app;
  int64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::string preview;
  bool is_pinned = false;
  std::vector<std::string> tags;
  int32_t use_count = 0;

  bool is_tagged() const { return !tags.empty(); }
};

// The page's form, keys in field order. Moves the texts out: entries can hold megabytes.
Json to_json(ClipboardEntry&& entry);
Json to_json(const ClipboardEntry& entry);

}  // namespace nubo
