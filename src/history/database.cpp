#include "history/database.h"

#include <set>

#include "common/time_format.h"
#include "history/tag_list.h"

namespace nubo {
namespace {

constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS clipboard_history ("
    "id INTEGER PRIMARY KEY, "
    "content_type TEXT NOT NULL, "
    "content TEXT NOT NULL, "
    "source_app TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "preview TEXT NOT NULL, "
    "is_pinned INTEGER NOT NULL DEFAULT 0, "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "use_count INTEGER NOT NULL DEFAULT 0)";

constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

constexpr const char* kInsertEntry =
    "INSERT INTO clipboard_history (content_type, content, source_app, timestamp, preview, "
    "is_pinned, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Error column_error(const Statement& st, int col) {
  return Error{std::string("Invalid column type ") + type_name(st.column_type(col)) +
               " at index: " + std::to_string(col) + ", name: " + st.column_name(col)};
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    return Error{raw ? sqlite3_errmsg(raw) : "out of memory"};
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Status Database::exec(std::string_view sql) { return prepare(sql).run(); }

Status Database::create_schema() {
  if (auto s = exec(kCreateHistory); !s) return s;
  return exec(kCreateSettings);
}

Status Database::migrate_columns() {
  Statement st = prepare("PRAGMA table_info(clipboard_history)");
  if (!st.prepared()) return Error{st.prepare_error()};
  std::set<std::string> names;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    if (st.column_type(1) == SQLITE_TEXT) names.insert(st.column_text(1));
  }
  static constexpr std::pair<const char*, const char*> kAdded[] = {
      {"is_pinned", "ALTER TABLE clipboard_history ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0"},
      {"tags", "ALTER TABLE clipboard_history ADD COLUMN tags TEXT NOT NULL DEFAULT '[]'"},
      {"use_count", "ALTER TABLE clipboard_history ADD COLUMN use_count INTEGER NOT NULL DEFAULT 0"},
  };
  for (const auto& [name, sql] : kAdded) {
    // A failed addition leaves the column missing; reads of that column then fail loudly.
    if (!names.contains(name)) (void)exec(sql);
  }
  return {};
}

void Database::seed_settings(const std::vector<std::pair<std::string, std::string>>& seeds) {
  for (const auto& [key, value] : seeds) {
    (void)prepare("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)")
        .bind(1, key)
        .bind(2, value)
        .run();
  }
}

Result<int64_t> Database::insert_entry(const ClipboardEntry& e) {
  Statement st = prepare(kInsertEntry);
  st.bind(1, e.content_type)
      .bind(2, e.content)
      .bind(3, e.source_app)
      .bind(4, e.timestamp)
      .bind(5, e.preview)
      .bind(6, int64_t{e.is_pinned ? 1 : 0})
      .bind(7, tags_to_json(e.tags));
  if (auto s = st.run(); !s) return Error{s.error()};
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

Result<int64_t> Database::insert_received_item(std::string_view content_type,
                                               std::string_view content,
                                               std::string_view preview) {
  ClipboardEntry e;
  e.content_type = content_type;
  e.content = content;
  e.source_app = "Manual";
  e.timestamp = now_millis();
  e.preview = preview;
  return insert_entry(e);
}

Status Database::delete_entry(int64_t id) {
  return prepare("DELETE FROM clipboard_history WHERE id = ?").bind(1, id).run();
}

Result<std::optional<int64_t>> Database::find_id_by_content(std::string_view content) {
  Statement st = prepare("SELECT id FROM clipboard_history WHERE content = ?");
  st.bind(1, content);
  auto row = st.step();
  if (!row) return Error{row.error()};
  if (!row.value()) return std::optional<int64_t>{};
  return std::optional<int64_t>{st.column_int64(0)};
}

Result<std::optional<ClipboardEntry>> Database::get_entry(int64_t id) {
  auto rows = query_entries(
      "SELECT id, content_type, content, source_app, timestamp, preview, is_pinned, tags, "
      "use_count FROM clipboard_history WHERE id = ? LIMIT 1",
      [&](Statement& st) { st.bind(1, id); });
  if (!rows) return Error{rows.error()};
  if (rows.value().empty()) return std::optional<ClipboardEntry>{};
  return std::optional<ClipboardEntry>{std::move(rows.value().front())};
}

Status Database::update_content(int64_t id, std::string_view content, std::string_view preview) {
  return prepare("UPDATE clipboard_history SET content = ?, preview = ? WHERE id = ?")
      .bind(1, content)
      .bind(2, preview)
      .bind(3, id)
      .run();
}

Status Database::increment_use_count(int64_t id) {
  return prepare("UPDATE clipboard_history SET use_count = use_count + 1 WHERE id = ?")
      .bind(1, id)
      .run();
}

Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
  Statement st = prepare("SELECT value FROM settings WHERE key = ?");
  st.bind(1, key);
  auto row = st.step();
  if (!row) return Error{row.error()};
  if (!row.value()) return std::optional<std::string>{};
  return std::optional<std::string>{st.column_text(0)};
}

Status Database::set_setting(std::string_view key, std::string_view value) {
  // An update keeps the row where it is: REPLACE would delete it and append a new one.
  return prepare(
             "INSERT INTO settings (key, value) VALUES (?, ?) "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

Result<ClipboardEntry> read_entry_row(const Statement& st) {
  ClipboardEntry e;
  if (st.column_type(0) != SQLITE_INTEGER) return column_error(st, 0);
  e.id = st.column_int64(0);
  for (int col : {1, 2, 3, 5}) {
    if (st.column_type(col) != SQLITE_TEXT) return column_error(st, col);
  }
  e.content_type = st.column_text(1);
  e.content = st.column_text(2);
  e.source_app = st.column_text(3);
  if (st.column_type(4) != SQLITE_INTEGER) return column_error(st, 4);
  e.timestamp = st.column_int64(4);
  e.preview = st.column_text(5);
  e.is_pinned = st.column_type(6) == SQLITE_INTEGER && st.column_int64(6) == 1;
  e.tags = parse_tags(st.column_type(7) == SQLITE_TEXT ? st.column_text(7) : "[]");
  if (st.column_type(8) == SQLITE_INTEGER) {
    const int64_t n = st.column_int64(8);
    e.use_count = (n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int32_t>(n) : 0;
  }
  return e;
}

}  // namespace nubo
