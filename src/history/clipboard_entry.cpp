/*
 * Turns a history entry into the page's JSON object with fixed keys.
 */
#include "history/clipboard_entry.h"

namespace nubo {

// Numbers and the pin flag are copied; the strings and the tag list are moved out, which leaves
// e's texts empty afterwards.
Json to_json(ClipboardEntry&& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["content_type"] = std::move(e.content_type);
  j["content"] = std::move(e.content);
  j["source_app"] = std::move(e.source_app);
  j["timestamp"] = e.timestamp;
  j["preview"] = std::move(e.preview);
  j["is_pinned"] = e.is_pinned;
  j["tags"] = std::move(e.tags);
  j["use_count"] = e.use_count;
  return j;
}

// The const overload copies the whole entry, content included, then reuses the moving overload.
Json to_json(const ClipboardEntry& e) { return to_json(ClipboardEntry(e)); }

}  // namespace nubo
