#include "paste_queue/sequential_paste.h"

#include <optional>

#include "core/app_state.h"
#include "core/command_table.h"

namespace nubo {
namespace {

struct QueuedContent {
  std::string content;
  std::string content_type;
};

std::optional<QueuedContent> look_up(AppState& app, int64_t id) {
  if (id < 0) {
    auto session = app.session_history.lock();
    for (const ClipboardEntry& e : *session) {
      if (e.id == id) return QueuedContent{e.content, e.content_type};
    }
    return std::nullopt;
  }
  auto db = app.db.lock();
  Statement st = db->prepare("SELECT content, content_type FROM clipboard_history WHERE id = ?");
  if (!st.prepared()) return std::nullopt;
  st.bind(1, id);
  auto row = st.step();
  if (!row || !row.value()) return std::nullopt;
  return QueuedContent{st.column_text(0), st.column_text(1)};
}

bool is_textual(const std::string& type) {
  return type == "text" || type == "code" || type == "url";
}

}  // namespace

QueueNote paste_queue_note_entry(AppState& app, std::string_view content, int64_t id) {
  if (!app.settings.sequential_mode.load()) return QueueNote::NotCollecting;
  return app.paste_queue.note_capture(content, id) == PasteQueue::Capture::Echo ? QueueNote::Echo
                                                                                : QueueNote::Noted;
}

bool sequential_paste_active(AppState& app) {
  return app.settings.sequential_mode.load() || app.paste_queue.size() > 0;
}

PasteOutcome paste_next(AppState& app, PasteOutput& out) {
  const std::optional<int64_t> id = app.paste_queue.take_next();
  if (!id) {
    app.events.emit("queue-finished", nullptr);
    return PasteOutcome::QueueFinished;
  }
  // The queue lock is released here: the lookup takes the database or session lock, which
  // come before the queue in the lock order.
  std::optional<QueuedContent> entry = look_up(app, *id);
  if (!entry) return PasteOutcome::EntryMissing;  // deleted since it was queued: id used up

  app.paste_queue.mark_pasted(entry->content);
  // Images, files and videos are not rewritten: the keystroke pastes whatever is there.
  if (is_textual(entry->content_type)) out.write_text(entry->content);
  out.pause(kPasteSettleDelay);
  out.send_keys(kSequentialPasteKeys);
  out.wait_until_taken();

  if (*id > 0 && app.settings.delete_after_paste.load()) {
    {
      auto db = app.db.lock();
      (void)db->delete_entry(*id);  // the page drops it either way
    }
    app.events.emit("clipboard-removed", *id);
  }
  return PasteOutcome::Pasted;
}

void register_paste_queue_commands(CommandTable& t) {
  t.add("get_paste_queue", Mode::Sync, {},
        [](AppState& app, const Args&) -> Result<Json> { return Json(app.paste_queue.ids()); });
  t.add("set_paste_queue", Mode::Sync, {param::i64s("item_ids")},
        [](AppState& app, const Args& a) -> Result<Json> {
          app.paste_queue.replace(a.i64s("item_ids"));
          return Json(nullptr);
        });
}

}  // namespace nubo
