#include "clipboard/record_entry.h"

#include <algorithm>
#include <cstdio>

#include "clipboard/classify_text.h"
#include "clipboard/content_type.h"
#include "clipboard/make_preview.h"
#include "clipboard/sensitive_content.h"
#include "common/text.h"
#include "common/time_format.h"
#include "core/app_state.h"

namespace nubo {
namespace {

// Removes at most one row holding the content, or else the content trimmed. A failed lookup
// or deletion does not stop the recording.
void remove_duplicate_row(Database& db, EventHub& events, const std::string& content,
                          const std::string& trimmed) {
  auto found = db.find_id_by_content(content);
  if (!found || !found.value()) found = db.find_id_by_content(trimmed);
  if (!found || !found.value()) return;
  const int64_t id = *found.value();
  // Only a row that is really gone is announced; otherwise the page would hide a live entry.
  if (db.delete_entry(id)) events.emit("clipboard-removed", id);
}

void remove_duplicate_session_entries(SessionHistory& session_history, EventHub& events,
                                      const std::string& content, const std::string& trimmed) {
  auto session = session_history.lock();
  std::vector<int64_t> removed;
  std::erase_if(*session, [&](const ClipboardEntry& e) {
    const bool duplicate = e.content == content || e.content == trimmed;
    if (duplicate) removed.push_back(e.id);
    return duplicate;
  });
  for (int64_t id : removed) events.emit("clipboard-removed", id);
}

}  // namespace

int64_t unique_session_id(const std::vector<ClipboardEntry>& session, int64_t now_ms) {
  // The negated creation time, moved one millisecond back while taken, so that two copies in
  // the same millisecond stay two entries that can be pinned and deleted on their own.
  int64_t id = -now_ms;
  while (std::any_of(session.begin(), session.end(),
                     [&](const ClipboardEntry& e) { return e.id == id; })) {
    --id;
  }
  return id;
}

void record_entry(AppState& app, std::string type, std::string content) {
  ClipboardEntry entry;
  entry.source_app = app.foreground_app ? app.foreground_app->name() : platform::kUnknownApp;
  entry.timestamp = now_millis();
  if (type == content_type::kText) type = classify_text(content);
  entry.preview = make_preview(type, content);
  entry.content_type = std::move(type);

  // Held to the end: the session list and the paste queue are taken inside it, in that order.
  auto db = app.db.lock();
  if (app.settings.deduplicate) {
    const std::string trimmed = trim(content);
    remove_duplicate_row(*db, app.events, content, trimmed);
    remove_duplicate_session_entries(app.session_history, app.events, content, trimmed);
  }
  if (is_sensitive(content)) entry.tags = {"sensitive"};
  entry.content = std::move(content);

  if (app.settings.persistent) {
    auto id = db->insert_entry(entry);
    if (!id) return;
    if (app.settings.sequential_mode &&
        app.paste_queue.note_capture(entry.content, id.value()) == PasteQueue::Capture::Echo) {
      std::printf("Ignoring echo paste from queue\n");
      std::fflush(stdout);
      return;
    }
    entry.id = id.value();
    app.events.emit("clipboard-updated", to_json(std::move(entry)));
    return;
  }

  auto session = app.session_history.lock();
  entry.id = unique_session_id(*session, now_millis());
  if (app.settings.sequential_mode &&
      app.paste_queue.note_capture(entry.content, entry.id) == PasteQueue::Capture::Echo) {
    std::printf("Ignoring echo paste from queue (session)\n");
    std::fflush(stdout);
    return;
  }
  session->push_back(entry);
  // The evicted entry gets no removal event; the page drops it on its next reload.
  if (session->size() > kSessionHistoryCap) session->erase(session->begin());
  app.events.emit("clipboard-updated", to_json(std::move(entry)));
}

}  // namespace nubo
