#include "clipboard/record_entry.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "clipboard/classify_text.h"
#include "clipboard/content_type.h"
#include "clipboard/make_preview.h"
#include "clipboard/sensitive_content.h"
#include "common/text.h"
#include "common/time_format.h"
#include "core/app_state.h"

namespace nubo {
namespace {

void log_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The row holding the content, or else the content trimmed; the lowest id when several do.
// A failed lookup counts as none: the copy is still recorded.
std::optional<int64_t> find_duplicate_row(Database& db, const std::string& content,
                                          const std::string& trimmed) {
  auto found = db.find_id_by_content(content);
  if ((!found || !found.value()) && trimmed != content) found = db.find_id_by_content(trimmed);
  if (!found || !found.value()) return std::nullopt;
  return *found.value();
}

// Whether the session listing shows this row (pinned or tagged).
bool row_is_listed_in_session_mode(Database& db, int64_t id) {
  auto index = db.history_index();
  if (!index) return false;
  const IndexedRow* row = index.value()->find(id);
  return row && row->kept_by_clear();
}

bool is_duplicate(const ClipboardEntry& e, const std::string& content, const std::string& trimmed) {
  return e.content == content || e.content == trimmed;
}

// Removes the session entries with these ids and announces each one that was there.
void remove_session_entries(std::vector<ClipboardEntry>& session, EventHub& events,
                            const std::vector<int64_t>& ids) {
  std::vector<int64_t> removed;
  std::erase_if(session, [&](const ClipboardEntry& e) {
    const bool gone = std::find(ids.begin(), ids.end(), e.id) != ids.end();
    if (gone) removed.push_back(e.id);
    return gone;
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
  if (is_sensitive(content)) entry.tags = {"sensitive"};
  entry.content = std::move(content);

  // Held to the end: the session list and the paste queue are taken inside it, in that order.
  auto db = app.db.lock();
  const bool persistent = app.settings.persistent;
  const bool deduplicate = app.settings.deduplicate;
  const std::string trimmed = deduplicate ? trim(entry.content) : std::string();

  std::optional<int64_t> duplicate_row;
  std::vector<int64_t> duplicate_sessions;
  if (deduplicate) {
    duplicate_row = find_duplicate_row(*db, entry.content, trimmed);
    // With persistence off a row that the list does not show is left alone: it belongs to the
    // stored history, and the new entry would only live until the program ends.
    if (duplicate_row && !persistent && !row_is_listed_in_session_mode(*db, *duplicate_row)) {
      duplicate_row.reset();
    }
    auto session = app.session_history.lock();
    for (const ClipboardEntry& e : *session) {
      if (!is_duplicate(e, entry.content, trimmed)) continue;
      duplicate_sessions.push_back(e.id);
      entry.is_pinned = entry.is_pinned || e.is_pinned;  // the copy again keeps its pin
    }
  }

  if (persistent || duplicate_row) {
    // The replacement of an older equal row is one transaction: a crash leaves either the old
    // row or the new one, never neither. Events go out once it is stored.
    auto id = duplicate_row ? db->replace_entry(*duplicate_row, entry) : db->insert_entry(entry);
    if (!id) {
      log_line("[WARN] A copy could not be recorded: " + id.error());
      return;
    }
    entry.id = id.value();
    if (duplicate_row) app.events.emit("clipboard-removed", *duplicate_row);
    if (!duplicate_sessions.empty()) {
      auto session = app.session_history.lock();
      remove_session_entries(*session, app.events, duplicate_sessions);
    }
    if (app.settings.sequential_mode &&
        app.paste_queue.note_capture(entry.content, entry.id) == PasteQueue::Capture::Echo) {
      log_line("Ignoring echo paste from queue");
      return;
    }
    app.events.emit("clipboard-updated", to_json(std::move(entry)));
    return;
  }

  auto session = app.session_history.lock();
  remove_session_entries(*session, app.events, duplicate_sessions);
  entry.id = unique_session_id(*session, now_millis());
  if (app.settings.sequential_mode &&
      app.paste_queue.note_capture(entry.content, entry.id) == PasteQueue::Capture::Echo) {
    log_line("Ignoring echo paste from queue (session)");
    return;
  }
  session->push_back(entry);
  // The evicted entry gets no removal event; the page drops it on its next reload.
  if (session->size() > kSessionHistoryCap) session->erase(session->begin());
  app.events.emit("clipboard-updated", to_json(std::move(entry)));
}

}  // namespace nubo
