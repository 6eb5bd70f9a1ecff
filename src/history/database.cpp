/*
 * Stores clipboard history and settings in an SQLite file and keeps an in-memory HistoryIndex of
 * the history rows in step with it. Named operations write under a Quiet guard and update the
 * index themselves. Any other write to main.clipboard_history is caught by the update hook and
 * queued in `changed`. Before use, sync_index runs check_other_writers, which resets the index
 * after another program's commit or a rollback, then reads rows past the cursor in id order until
 * complete, then reads the queued ids again. build_index_step performs the same reading in bounded
 * steps so that the lock is held only briefly.
 */
#include "history/database.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>

#include "common/time_format.h"
#include "common/utf8.h"
#include "history/tag_list.h"

namespace nubo {

// State the connection's hooks write into. On the heap so that its address survives moves of
// the Database; used only under the DbState lock, like the connection.
struct Database::Bookkeeping {
  // Brought up to date by the named operations and by sync_index.
  HistoryIndex index;
  bool complete = false;  // every row was read once since the last reset
  int64_t cursor = 0;     // while building: rows up to this id were read
  // Empty until the first check, so that first check never counts as a change by another program.
  std::optional<int64_t> data_version;
  std::set<int64_t> changed;  // rows written by statements that did not keep the index
  bool quiet = false;         // a named operation runs and keeps the index itself
  bool rolled_back = false;   // changes the index may already hold were undone
  std::unordered_set<int64_t> reported;  // unreadable rows already warned about

  // Makes the next sync read every row from id 0 again. `changed` can be dropped because the full
  // read covers those rows; data_version, quiet, rolled_back and reported are kept.
  void reset() {
    index.clear();
    complete = false;
    cursor = 0;
    changed.clear();
  }
};

namespace {

// Tags are stored as JSON array text, with '[]' for none.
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

// use_count is left at its column default of 0; replace_entry uses its own statement so that the
// count carries over.
constexpr const char* kInsertEntry =
    "INSERT INTO clipboard_history (content_type, content, source_app, timestamp, preview, "
    "is_pinned, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// What the index reads of a row.
constexpr const char* kIndexColumns = "id, content, source_app, timestamp, is_pinned, tags";

// Compared against the table names that SQLite passes to the hooks.
constexpr std::string_view kHistoryTable = "clipboard_history";

// Names used in unreadable-row warnings; any type code not listed reads as "Null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Sets the quiet flag for the duration of a named operation.
class Quiet {
 public:
  // The destructor clears the flag rather than restoring its earlier value, so guards must not
  // nest: an inner guard would end quiet mode too early.
  explicit Quiet(bool& flag) : flag_(flag) { flag_ = true; }
  ~Quiet() { flag_ = false; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  bool& flag_;
};

// Only marks the rollback; the index is reset by check_other_writers at the next sync or build
// step.
void on_rollback(void* book) { static_cast<Database::Bookkeeping*>(book)->rolled_back = true; }

// Queues the rowid of each row inserted, updated or deleted in main.clipboard_history while no
// named operation runs; the set keeps each id once.
void on_row_changed(void* book, int, const char* db_name, const char* table, sqlite3_int64 id) {
  auto* b = static_cast<Database::Bookkeeping*>(book);
  if (b->quiet || std::strcmp(db_name, "main") != 0 || kHistoryTable != table) return;
  b->changed.insert(id);
}

int authorize(void*, int action, const char* table, const char*, const char* db_name,
              const char*) {
  // A DELETE without WHERE would empty the table in one go, past the update hook; ignoring the
  // authorisation makes SQLite delete row by row, so the hook sees every row that goes.
  if (action == SQLITE_DELETE && table && kHistoryTable == table &&
      (!db_name || std::strcmp(db_name, "main") == 0)) {
    // Other DELETEs, and every other action, are allowed.
    return SQLITE_IGNORE;
  }
  return SQLITE_OK;
}

// A text column of a row read for the index: any type reads as its bytes.
std::string column_bytes(const Statement& st, int col) { return st.column_text(col); }

// The fields of the current row of a query over kIndexColumns.
struct IndexRow {
  int64_t id;
  std::string content;
  std::string source_app;
  int64_t timestamp;
  bool pinned;
  bool tagged;
  std::vector<std::string> tags;
};

IndexRow read_index_row(const Statement& st) {
  IndexRow r;
  r.id = st.column_int64(0);
  r.content = column_bytes(st, 1);
  r.source_app = column_bytes(st, 2);
  r.timestamp = st.column_type(3) == SQLITE_FLOAT ? std::llround(st.column_double(3))
                                                   : st.column_int64(3);
  r.pinned = st.column_type(4) == SQLITE_INTEGER && st.column_int64(4) == 1;
  const bool tag_text = st.column_type(5) == SQLITE_TEXT;
  const std::string tags = tag_text ? st.column_text(5) : std::string();
  r.tagged = st.column_type(5) != SQLITE_NULL && !(tag_text && tags == "[]");
  r.tags = parse_tags(tag_text ? tags : "[]");
  return r;
}

void put_row(HistoryIndex& index, const IndexRow& r) {
  index.put(r.id, {r.content, r.source_app, r.tags, r.timestamp, r.pinned, r.tagged});
}

}  // namespace

Database::Database(sqlite3* db, std::unique_ptr<Bookkeeping> book)
    : book_(std::move(book)), db_(db) {}

Database::~Database() = default;
// book_ is a unique_ptr, so a move keeps the Bookkeeping address that the hooks hold.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

Result<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // The handle is wrapped before rc is checked, so a handle returned with a failed open is still
  // owned by db_.
  Database db(raw, std::make_unique<Bookkeeping>());
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null only when it could not allocate it.
    return Error{raw ? sqlite3_errmsg(raw) : "out of memory"};
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms on locks held by other connections before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  // Each hook receives the Bookkeeping pointer as its context; the authorizer needs no context.
  sqlite3_update_hook(raw, &on_row_changed, db.book_.get());
  sqlite3_set_authorizer(raw, &authorize, nullptr);
  sqlite3_rollback_hook(raw, &on_rollback, db.book_.get());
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
    // Column 1 of each table_info row is the column name.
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

// INSERT OR IGNORE leaves a key that already exists unchanged, so stored settings win over seeds.
// Errors on single keys are ignored. If BEGIN fails, each insert commits on its own.
void Database::seed_settings(const std::vector<std::pair<std::string, std::string>>& seeds) {
  // One transaction: a commit per key cost one disk sync each at the first start.
  const bool in_transaction = exec("BEGIN IMMEDIATE").ok();
  for (const auto& [key, value] : seeds) {
    (void)prepare("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)")
        .bind(1, key)
        .bind(2, value)
        .run();
  }
  // If COMMIT fails, every seed from this call is rolled back.
  if (in_transaction && !exec("COMMIT").ok()) (void)exec("ROLLBACK");
}

Result<int64_t> Database::insert_entry(const ClipboardEntry& e) {
  // Quiet keeps the update hook from queuing the new row, because the index is updated directly
  // after the insert.
  Quiet quiet(book_->quiet);
  const std::string tags = tags_to_json(e.tags);
  Statement st = prepare(kInsertEntry);
  st.bind_unowned(1, e.content_type)
      .bind_unowned(2, e.content)
      .bind_unowned(3, e.source_app)
      .bind(4, e.timestamp)
      .bind_unowned(5, e.preview)
      .bind(6, int64_t{e.is_pinned ? 1 : 0})
      .bind_unowned(7, tags);
  if (auto s = st.run(); !s) return Error{s.error()};
  const auto id = static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
  // The tagged flag comes from the JSON text, so an empty tag list serialised as "[]" counts as
  // untagged.
  book_->index.put(id, {e.content, e.source_app, e.tags, e.timestamp, e.is_pinned, tags != "[]"});
  return id;
}

Result<int64_t> Database::insert_received_item(std::string_view content_type,
                                               std::string_view content,
                                               std::string_view preview) {
  ClipboardEntry e;
  e.content_type = content_type;
  e.content = content;
  // A received item is not pinned, has no tags and is stamped with the current time.
  e.source_app = "Manual";
  e.timestamp = now_millis();
  e.preview = preview;
  return insert_entry(e);
}

Status Database::delete_entry(int64_t id) {
  Quiet quiet(book_->quiet);
  if (auto s = prepare("DELETE FROM clipboard_history WHERE id = ?").bind(1, id).run(); !s) {
    return s;
  }
  book_->index.remove(id);
  return {};
}

// Does not sync the index first; callers must do that, as find_id_by_content does. It returns the
// first id, in the index's order, whose stored content is equal.
Result<std::optional<int64_t>> Database::find_equal_row(std::string_view content) {
  // The fingerprint narrows it down to (nearly always) one row; the content decides.
  const std::vector<int64_t> ids = book_->index.ids_with_fingerprint(content_fingerprint(content));
  if (ids.empty()) return std::optional<int64_t>{};
  Statement st = prepare("SELECT 1 FROM clipboard_history WHERE id = ?1 AND content = ?2");
  // The content is bound once; reset keeps bindings, so only the id is bound again on each pass.
  st.bind_unowned(2, content);
  for (int64_t id : ids) {
    st.reset();
    st.bind(1, id);
    auto row = st.step();
    if (!row) return Error{row.error()};
    if (row.value()) return std::optional<int64_t>{id};
  }
  return std::optional<int64_t>{};
}

Result<std::optional<int64_t>> Database::find_id_by_content(std::string_view content) {
  if (auto s = sync_index(); !s) return Error{s.error()};
  return find_equal_row(content);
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

// Results follow the order of ids. Missing ids are skipped, rows with problems are reported, and
// rows that read_entry_row rejects are left out.
Result<std::vector<ClipboardEntry>> Database::get_entries(const std::vector<int64_t>& ids) {
  Statement st = prepare(
      "SELECT id, content_type, content, source_app, timestamp, preview, is_pinned, tags, "
      "use_count FROM clipboard_history WHERE id = ?");
  if (!st.prepared()) return Error{st.prepare_error()};
  std::vector<ClipboardEntry> out;
  out.reserve(ids.size());
  std::string problem;
  for (int64_t id : ids) {
    st.reset();
    st.bind(1, id);
    auto row = st.step();
    if (!row) return Error{row.error()};
    if (!row.value()) continue;
    problem.clear();
    auto entry = read_entry_row(st, problem);
    if (!problem.empty()) report_unreadable_row(id, problem);
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

// A non-text content value is returned as its text conversion.
Result<std::optional<std::string>> Database::get_content(int64_t id) {
  Statement st = prepare("SELECT content FROM clipboard_history WHERE id = ?");
  st.bind(1, id);
  auto row = st.step();
  if (!row) return Error{row.error()};
  if (!row.value()) return std::optional<std::string>{};
  return std::optional<std::string>{st.column_text(0)};
}

Status Database::update_content(int64_t id, std::string_view content, std::string_view preview) {
  Quiet quiet(book_->quiet);
  auto s = prepare("UPDATE clipboard_history SET content = ?, preview = ? WHERE id = ?")
               .bind_unowned(1, content)
               .bind_unowned(2, preview)
               .bind(3, id)
               .run();
  if (!s) return s;
  book_->index.set_content(id, content);
  return {};
}

Status Database::increment_use_count(int64_t id) {
  Quiet quiet(book_->quiet);  // nothing the index keeps
  return prepare("UPDATE clipboard_history SET use_count = use_count + 1 WHERE id = ?")
      .bind(1, id)
      .run();
}

Status Database::set_pinned(int64_t id, bool pinned) {
  Quiet quiet(book_->quiet);
  auto s = prepare("UPDATE clipboard_history SET is_pinned = ? WHERE id = ?")
               .bind(1, int64_t{pinned ? 1 : 0})
               .bind(2, id)
               .run();
  if (!s) return s;
  book_->index.set_pinned(id, pinned);
  return {};
}

Status Database::set_tags(int64_t id, const std::vector<std::string>& tags) {
  Quiet quiet(book_->quiet);
  auto s = prepare("UPDATE clipboard_history SET tags = ?1 WHERE id = ?2")
               .bind(1, tags_to_json(tags))
               .bind(2, id)
               .run();
  if (!s) return s;
  book_->index.set_tags(id, tags);
  return {};
}

// Keeps pinned rows and rows whose tags are non-NULL and not '[]'. The authorizer makes this
// delete go row by row, and Quiet stops the hook from queuing every deleted row.
Status Database::delete_unkept_entries() {
  Status s;
  {
    Quiet quiet(book_->quiet);
    s = exec(
        "DELETE FROM clipboard_history "
        "WHERE NOT (is_pinned = 1 OR (tags IS NOT NULL AND tags != '[]'))");
  }
  if (!s) {
    // A statement that failed half-way was rolled back; the index may already differ from
    // what is left, so it is read again.
    book_->reset();
    return s;
  }
  book_->index.remove_unkept();
  return {};
}

// In one transaction, reads the old row, deletes it and inserts the new entry under a fresh id.
// The new row keeps the old pin, and the use count carries over. Tags are merged with the old ones
// first, so old ["a","b"] plus new ["b","c"] gives ["a","b","c"]. If old_id is missing, the entry
// is stored as given with a use count of 0.
Result<int64_t> Database::replace_entry(int64_t old_id, ClipboardEntry& entry) {
  Quiet quiet(book_->quiet);
  if (auto s = exec("BEGIN IMMEDIATE"); !s) return Error{s.error()};
  // The ROLLBACK triggers the rollback hook, so the next sync reads the index again from scratch.
  auto fail = [&](const std::string& message) -> Result<int64_t> {
    (void)exec("ROLLBACK");
    return Error{message};
  };

  ClipboardEntry stored = entry;
  int32_t use_count = 0;
  {
    Statement old = prepare("SELECT is_pinned, tags, use_count FROM clipboard_history WHERE id = ?");
    old.bind(1, old_id);
    auto row = old.step();
    if (!row) return fail(row.error());
    if (row.value()) {
      stored.is_pinned = stored.is_pinned ||
                         (old.column_type(0) == SQLITE_INTEGER && old.column_int64(0) == 1);
      std::vector<std::string> tags =
          parse_tags(old.column_type(1) == SQLITE_TEXT ? old.column_text(1) : "[]");
      for (const auto& t : entry.tags) {
        if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
      }
      stored.tags = std::move(tags);
      if (old.column_type(2) == SQLITE_INTEGER) {
        const int64_t n = old.column_int64(2);
        // A negative or oversized count such as -3 becomes 0.
        use_count = (n >= 0 && n <= INT32_MAX) ? static_cast<int32_t>(n) : 0;
      }
    }
  }
  if (auto s = prepare("DELETE FROM clipboard_history WHERE id = ?").bind(1, old_id).run(); !s) {
    return fail(s.error());
  }
  const std::string tags = tags_to_json(stored.tags);
  Statement insert = prepare(
      "INSERT INTO clipboard_history (content_type, content, source_app, timestamp, preview, "
      "is_pinned, tags, use_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.bind_unowned(1, stored.content_type)
      .bind_unowned(2, stored.content)
      .bind_unowned(3, stored.source_app)
      .bind(4, stored.timestamp)
      .bind_unowned(5, stored.preview)
      .bind(6, int64_t{stored.is_pinned ? 1 : 0})
      .bind_unowned(7, tags)
      .bind(8, int64_t{use_count});
  if (auto s = insert.run(); !s) return fail(s.error());
  const auto id = static_cast<int64_t>(sqlite3_last_insert_rowid(db_.get()));
  if (auto s = exec("COMMIT"); !s) return fail(s.error());

  // The index is only changed after COMMIT succeeds, so a failure leaves it matching the unchanged
  // table.
  book_->index.remove(old_id);
  book_->index.put(id, {stored.content, stored.source_app, stored.tags, stored.timestamp,
                        stored.is_pinned, tags != "[]"});
  // On success the caller's entry becomes the stored one, with its new id, merged pin, merged tags
  // and carried use count.
  stored.id = id;
  stored.use_count = use_count;
  entry = std::move(stored);
  return id;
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

Status Database::check_other_writers() {
  Statement st = prepare("PRAGMA data_version");
  auto row = st.step();
  if (!row) return Error{row.error()};
  // With no result row the version counts as 0.
  const int64_t version = row.value() ? st.column_int64(0) : 0;
  if (book_->data_version && *book_->data_version != version) {
    // Another program wrote to the file: what the index holds may be wrong anywhere.
    std::printf("[WARN] clipboard.db was changed by another program; reading it again\n");
    std::fflush(stdout);
    book_->reset();
  }
  book_->data_version = version;
  if (book_->rolled_back) {
    // A transaction that was undone may have taken back rows the index already followed.
    book_->rolled_back = false;
    book_->reset();
  }
  return {};
}

// Reads up to max_rows rows past the cursor and returns whether more rows may remain. With
// max_rows 512 and 300 rows left, rows is 300, complete is set and the result is false. When
// exactly 512 are read, the result is true and the next call finds 0 rows and marks completion.
Result<bool> Database::read_index_rows(size_t max_rows, size_t max_bytes) {
  Statement st = prepare(std::string("SELECT ") + kIndexColumns +
                         " FROM clipboard_history WHERE id > ? ORDER BY id LIMIT ?");
  st.bind(1, book_->cursor).bind(2, static_cast<int64_t>(max_rows));
  size_t rows = 0;
  size_t bytes = 0;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    const IndexRow r = read_index_row(st);
    put_row(book_->index, r);
    book_->cursor = r.id;
    ++rows;
    bytes += r.content.size();
    // Stopping on the byte limit leaves complete unset even if the last row has been read.
    if (bytes >= max_bytes && rows < max_rows) return true;  // more may follow
  }
  if (rows < max_rows) book_->complete = true;
  return !book_->complete;
}

// Queued ids whose rows no longer exist are removed from the index.
Status Database::reread_rows(const std::vector<int64_t>& ids) {
  Statement st = prepare(std::string("SELECT ") + kIndexColumns +
                         " FROM clipboard_history WHERE id = ?");
  if (!st.prepared()) return Error{st.prepare_error()};
  for (int64_t id : ids) {
    st.reset();
    st.bind(1, id);
    auto row = st.step();
    if (!row) return Error{row.error()};
    if (row.value()) {
      put_row(book_->index, read_index_row(st));
    } else {
      book_->index.remove(id);
    }
  }
  return {};
}

Status Database::sync_index() {
  if (auto s = check_other_writers(); !s) return s;
  while (!book_->complete) {
    // No byte limit applies here: the caller needs the whole index now.
    auto more = read_index_rows(4096, SIZE_MAX);
    if (!more) return Error{more.error()};
  }
  if (!book_->changed.empty()) {
    const std::vector<int64_t> ids(book_->changed.begin(), book_->changed.end());
    if (auto s = reread_rows(ids); !s) return s;
    // The queue is cleared only after every id has been read again, so a failed sync keeps the ids
    // for the next try.
    book_->changed.clear();
  }
  return {};
}

// Returns true while rows remain. It returns false on an error, once the index is complete, or
// after the step that completes it.
bool Database::build_index_step() {
  if (!check_other_writers()) return false;
  if (book_->complete) return false;
  // Short steps: recording waits for this lock.
  auto more = read_index_rows(512, 8 << 20);
  return more && more.value();
}

Result<const HistoryIndex*> Database::history_index() {
  if (auto s = sync_index(); !s) return Error{s.error()};
  // The pointer is valid only after a successful sync; later writes change the index it points to.
  return &book_->index;
}

void Database::report_unreadable_row(int64_t id, const std::string& problem) {
  // Once per row and run: a listing reads the same rows again and again.
  if (!book_->reported.insert(id).second) return;
  std::printf("[WARN] History row %lld: %s\n", static_cast<long long>(id), problem.c_str());
  std::fflush(stdout);
}

// Stricter than read_index_row: the row is rejected when the id is not an integer or the timestamp
// cannot be used. Other columns are converted, and each conversion is added as a note to problem.
std::optional<ClipboardEntry> read_entry_row(const Statement& st, std::string& problem) {
  // Types are taken before the value is read: reading converts it.
  int types[9];
  for (int col = 0; col < 9; ++col) types[col] = st.column_type(col);
  auto note = [&](int col, const std::string& what) {
    if (!problem.empty()) problem += "; ";
    problem += std::string(st.column_name(col)) + " is " + type_name(types[col]) + ", " + what;
  };
  ClipboardEntry e;
  if (types[0] != SQLITE_INTEGER) {
    note(0, "row skipped");
    return std::nullopt;
  }
  e.id = st.column_int64(0);
  // Indexed by column minus one: columns 1, 2, 3 and 5 fill content_type, content, source_app and
  // preview. The null slot stands for the timestamp column, which the loop never uses.
  std::string* texts[] = {&e.content_type, &e.content, &e.source_app, nullptr, &e.preview};
  for (int col : {1, 2, 3, 5}) {
    const int type = types[col];
    std::string value = st.column_text(col);
    if (type != SQLITE_TEXT) {
      if (type == SQLITE_NULL) {
        note(col, "read as empty text");
      } else if (type == SQLITE_BLOB && !is_valid_utf8(value)) {
        value = to_valid_utf8(value);
        note(col, "read as text with replacement characters");
      } else {
        note(col, "read as text");
      }
    }
    *texts[col - 1] = std::move(value);
  }
  // An empty or NULL content_type is read as "text".
  if (e.content_type.empty()) e.content_type = "text";

  switch (types[4]) {
    case SQLITE_INTEGER:
      e.timestamp = st.column_int64(4);
      break;
    case SQLITE_FLOAT: {
      const double t = st.column_double(4);
      // The 9.2e18 bound stays below the int64 limit, so llround cannot overflow.
      if (!std::isfinite(t) || std::fabs(t) > 9.2e18) {
        note(4, "row skipped");
        return std::nullopt;
      }
      e.timestamp = std::llround(t);
      note(4, "read as " + std::to_string(e.timestamp));
      break;
    }
    case SQLITE_TEXT: {
      const std::string text = st.column_text(4);
      char* end = nullptr;
      // The whole text must be digits for strtoll: "123abc" stops at 'a' and the row is skipped.
      const long long v = std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || !end || *end != '\0') {
        note(4, "row skipped");
        return std::nullopt;
      }
      e.timestamp = v;
      note(4, "read as " + std::to_string(v));
      break;
    }
    default:
      note(4, "row skipped");
      return std::nullopt;
  }

  // As in the index, only an integer 1 counts as pinned.
  e.is_pinned = types[6] == SQLITE_INTEGER && st.column_int64(6) == 1;
  e.tags = parse_tags(types[7] == SQLITE_TEXT ? st.column_text(7) : "[]");
  if (types[8] == SQLITE_INTEGER) {
    const int64_t n = st.column_int64(8);
    // An out-of-range count becomes 0; a non-integer count leaves the default of 0.
    e.use_count = (n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int32_t>(n) : 0;
  }
  return e;
}

}  // namespace nubo
