/*
 * Serves the history commands over two stores: rows of clipboard_history reached through the
 * locked Database, and the session list, whose negative ids address entries the database path is
 * not used for. Listings merge both, skip repeated ids and order the result with sort_for_listing.
 * Tagging a session entry can promote it to a row. A function that needs both locks takes the
 * database lock first, or releases one before taking the other. register_history_commands binds
 * each function to a command name, reads its arguments from Args and turns its result into JSON.
 */
#include "history/history_commands.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/app_state.h"
#include "core/command_table.h"
#include "history/history_search.h"
#include "history/tag_list.h"

namespace nubo {
namespace {

// Mirrors the rule delete_unkept_entries applies to rows: an entry survives a clear when it is
// pinned or tagged.
bool session_entry_kept_by_clear(const ClipboardEntry& e) { return e.is_pinned || e.is_tagged(); }

// Rows whose stored tag text may hold `tag`, with their parsed lists.
struct TaggedRow {
  int64_t id;
  std::vector<std::string> tags;
};

// LIKE only narrows the scan. The parsed list must then hold `tag` exactly, so a row the pattern
// accepts without that exact element is dropped. A tags column that is not TEXT (NULL included)
// parses as "[]" and never matches.
Result<std::vector<TaggedRow>> rows_with_tag(Database& db, const std::string& tag) {
  Statement st = db.prepare("SELECT id, tags FROM clipboard_history WHERE tags LIKE ?");
  st.bind(1, tag_like_pattern(tag));
  std::vector<TaggedRow> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    std::vector<std::string> tags =
        parse_tags(st.column_type(1) == SQLITE_TEXT ? st.column_text(1) : "[]");
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) {
      rows.push_back({st.column_int64(0), std::move(tags)});
    }
  }
  return rows;
}

}  // namespace

// There is no id tie-break, so database rows merged in first stay ahead of session entries that
// have the same pin and timestamp.
void sort_for_listing(std::vector<ClipboardEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClipboardEntry& a, const ClipboardEntry& b) {
                     if (a.is_pinned != b.is_pinned) return a.is_pinned;
                     return a.timestamp > b.timestamp;
                   });
}

// Reads up to `limit` rows: every row when persistent, otherwise only pinned or tagged ones. It
// then merges in the session entries, re-sorts and truncates. A negative limit is bound as is,
// which SQLite treats as no limit, and it also skips the final cut.
Result<std::vector<ClipboardEntry>> get_clipboard_history(AppState& app, int32_t limit) {
  std::vector<ClipboardEntry> result;
  {
    auto db = app.db.lock();
    const bool persistent = app.settings.persistent.load();
    const std::string sql =
        persistent ? "SELECT id, content_type, content, source_app, timestamp, preview, "
                     "is_pinned, tags, use_count FROM clipboard_history "
                     "ORDER BY is_pinned DESC, timestamp DESC LIMIT ?"
                   : "SELECT id, content_type, content, source_app, timestamp, preview, "
                     "is_pinned, tags, use_count FROM clipboard_history "
                     "WHERE is_pinned = 1 OR (tags IS NOT NULL AND tags != '[]') "
                     "ORDER BY timestamp DESC LIMIT ?";
    // The row callback runs before each row is read; with persistence off it prints columns 0 and
    // 6 (id and is_pinned).
    auto rows = db->query_entries(
        sql, [&](Statement& st) { st.bind(1, int64_t{limit}); },
        [&](const Statement& st) {
          if (!persistent) {
            std::printf("[DEBUG] Item ID: %lld, DB is_pinned: %lld\n",
                        static_cast<long long>(st.column_int64(0)),
                        static_cast<long long>(st.column_int64(6)));
          }
        });
    if (!rows) return Error{rows.error()};
    result = std::move(rows).value();
  }
  {
    // The database lock is already released here, so the two locks are never held together.
    auto session = app.session_history.lock();
    std::unordered_set<int64_t> ids;
    for (const auto& e : result) ids.insert(e.id);
    // Walks from the back. An entry whose nonzero id is already in the result, whether as a row or
    // as an earlier session entry, is skipped. Entries with id 0 are always added.
    for (auto it = session->rbegin(); it != session->rend(); ++it) {
      if (it->id != 0 && ids.contains(it->id)) continue;
      ids.insert(it->id);
      result.push_back(*it);
    }
  }
  sort_for_listing(result);
  // The cut comes after the merge, because session entries can outrank rows the query returned.
  if (limit >= 0 && static_cast<size_t>(limit) < result.size()) result.resize(limit);
  return result;
}

// Only database rows are searched; the SQL order (pinned, then newest) survives the exact-tag
// filter.
Result<std::vector<ClipboardEntry>> get_tag_items(AppState& app, const std::string& tag) {
  auto db = app.db.lock();
  auto rows = db->query_entries(
      "SELECT id, content_type, content, source_app, timestamp, preview, is_pinned, tags, "
      "use_count FROM clipboard_history WHERE tags LIKE ? ORDER BY is_pinned DESC, timestamp DESC",
      [&](Statement& st) { st.bind(1, tag_like_pattern(tag)); });
  if (!rows) return Error{rows.error()};
  std::vector<ClipboardEntry> out;
  for (auto& e : rows.value()) {
    if (std::find(e.tags.begin(), e.tags.end(), tag) != e.tags.end()) out.push_back(std::move(e));
  }
  return out;
}

// Counts every row, whatever the persistence setting. A name listed twice in one row counts twice.
Result<std::map<std::string, int64_t>> get_all_tags_info(AppState& app) {
  auto db = app.db.lock();
  Statement st = db->prepare("SELECT tags FROM clipboard_history");
  std::map<std::string, int64_t> counts;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    for (auto& t : parse_tags(st.column_type(0) == SQLITE_TEXT ? st.column_text(0) : "[]")) {
      ++counts[t];
    }
  }
  return counts;
}

// Returns the id the entry has afterwards. A row id comes back unchanged. A session id comes back
// as the new row id when the entry was promoted, or as itself when it stays in the session.
Result<int64_t> update_tags(AppState& app, int64_t id, const std::vector<std::string>& tags) {
  auto db = app.db.lock();
  if (id >= 0) {
    if (auto s = db->set_tags(id, tags); !s) return Error{s.error()};
    return id;
  }
  // Tagging a session entry promotes it to a row; both locks are held, database first.
  auto session = app.session_history.lock();
  auto it = std::find_if(session->begin(), session->end(),
                         [&](const ClipboardEntry& e) { return e.id == id; });
  if (it == session->end()) return Error{"Item not found in session"};
  if (tags.empty() && !it->is_pinned) {
    // A row with neither tags nor pin would not be listed while persistence is off: the
    // entry stays in the session list.
    it->tags.clear();
    return id;
  }
  // Only the copy gets the tags, so a failed insert leaves the session entry untouched.
  ClipboardEntry copy = *it;
  copy.tags = tags;
  auto new_id = db->insert_entry(copy);
  if (!new_id) return Error{new_id.error()};
  // From here on the row is the entry: a second copy in the session list would be the one
  // listed, and later pin, tag and clear changes to the row would not show.
  session->erase(it);
  return new_id.value();
}

Status toggle_clipboard_pin(AppState& app, int64_t id, bool is_pinned) {
  // A negative id with no session entry succeeds without any effect.
  if (id < 0) {
    auto session = app.session_history.lock();
    auto it = std::find_if(session->begin(), session->end(),
                           [&](const ClipboardEntry& e) { return e.id == id; });
    if (it != session->end()) it->is_pinned = is_pinned;
    return {};
  }
  auto db = app.db.lock();
  return db->set_pinned(id, is_pinned);
}

Status delete_clipboard_entry(AppState& app, int64_t id) {
  // A failed row deletion returns before the session list is touched.
  if (id >= 0) {
    auto db = app.db.lock();
    if (auto s = db->delete_entry(id); !s) return s;
  }
  // A promoted session entry keeps its row id in the session list; drop it there too, or it
  // would come back in the next listing.
  auto session = app.session_history.lock();
  std::erase_if(*session, [&](const ClipboardEntry& e) { return e.id == id; });
  return {};
}

// The session list is trimmed and unlocked before the database lock is taken. A database failure
// therefore leaves the session already cleared.
Status clear_clipboard_history(AppState& app) {
  {
    auto session = app.session_history.lock();
    std::erase_if(*session, [](const ClipboardEntry& e) { return !session_entry_kept_by_clear(e); });
  }
  auto db = app.db.lock();
  return db->delete_unkept_entries();
}

// Affects rows only. Each list is sorted and de-duplicated, so ["b", "old", "new"] renamed old to
// new becomes ["b", "new"]. Rows are written one at a time; a failed write stops the loop with the
// earlier rows already changed.
Status rename_tag_globally(AppState& app, const std::string& old_name,
                          const std::string& new_name) {
  auto db = app.db.lock();
  auto rows = rows_with_tag(*db, old_name);
  if (!rows) return Error{rows.error()};
  for (auto& row : rows.value()) {
    std::replace(row.tags.begin(), row.tags.end(), old_name, new_name);
    std::sort(row.tags.begin(), row.tags.end());
    row.tags.erase(std::unique(row.tags.begin(), row.tags.end()), row.tags.end());
    if (auto s = db->set_tags(row.id, row.tags); !s) return s;
  }
  return {};
}

// Removes every occurrence and keeps the other tags in order. Like the rename, it stops at the
// first failed write.
Status delete_tag_from_all(AppState& app, const std::string& tag_name) {
  auto db = app.db.lock();
  auto rows = rows_with_tag(*db, tag_name);
  if (!rows) return Error{rows.error()};
  for (auto& row : rows.value()) {
    std::erase(row.tags, tag_name);
    if (auto s = db->set_tags(row.id, row.tags); !s) return s;
  }
  return {};
}

namespace {

Json entries_json(std::vector<ClipboardEntry>&& entries) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(entries.size());
  for (auto& e : entries) out.push_back(to_json(std::move(e)));
  return out;
}

// Maps plain success to JSON null for commands that return no value.
Result<Json> done(Status s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

}  // namespace

void register_history_commands(CommandTable& t) {
  using namespace param;
  t.add("get_clipboard_history", Mode::Sync, {i32("limit")},
        [](AppState& app, const Args& a) -> Result<Json> {
          auto r = get_clipboard_history(app, a.i32("limit"));
          if (!r) return Error{r.error()};
          return entries_json(std::move(r).value());
        });
  t.add("get_tag_items", Mode::Sync, {text("tag")},
        [](AppState& app, const Args& a) -> Result<Json> {
          auto r = get_tag_items(app, a.text("tag"));
          if (!r) return Error{r.error()};
          return entries_json(std::move(r).value());
        });
  t.add("get_all_tags_info", Mode::Sync, {}, [](AppState& app, const Args&) -> Result<Json> {
    auto r = get_all_tags_info(app);
    if (!r) return Error{r.error()};
    Json out = Json::object();
    for (const auto& [tag, n] : r.value()) out[tag] = n;
    return out;
  });
  t.add("update_tags", Mode::Sync, {i64("id"), texts("tags")},
        [](AppState& app, const Args& a) -> Result<Json> {
          auto r = update_tags(app, a.i64("id"), a.texts("tags"));
          if (!r) return Error{r.error()};
          return Json(r.value());
        });
  t.add("toggle_clipboard_pin", Mode::Sync, {i64("id"), boolean("is_pinned")},
        [](AppState& app, const Args& a) {
          return done(toggle_clipboard_pin(app, a.i64("id"), a.boolean("is_pinned")));
        });
  t.add("delete_clipboard_entry", Mode::Sync, {i64("id")},
        [](AppState& app, const Args& a) { return done(delete_clipboard_entry(app, a.i64("id"))); });
  t.add("clear_clipboard_history", Mode::Sync, {},
        [](AppState& app, const Args&) { return done(clear_clipboard_history(app)); });
  t.add("rename_tag_globally", Mode::Sync, {text("old_name"), text("new_name")},
        [](AppState& app, const Args& a) {
          return done(rename_tag_globally(app, a.text("old_name"), a.text("new_name")));
        });
  t.add("delete_tag_from_all", Mode::Sync, {text("tag_name")},
        [](AppState& app, const Args& a) {
          return done(delete_tag_from_all(app, a.text("tag_name")));
        });
  register_search_command(t);
}

}  // namespace nubo
