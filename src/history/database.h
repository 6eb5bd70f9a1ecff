#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "history/clipboard_entry.h"
#include "history/history_index.h"
#include "history/sqlite_statement.h"

namespace nubo {

// Column list shared by every query that reads entries.
inline constexpr std::string_view kEntryColumns =
    "id, content_type, content, source_app, timestamp, preview, is_pinned, tags, use_count";

// The single connection to clipboard.db. Autocommit, one statement at a time, except where an
// operation says it runs as one transaction.
//
// The file keeps exactly its two tables: what speeds up de-duplication and search (content
// fingerprints, searchable texts) is a HistoryIndex in memory. Every operation below keeps it
// in step; rows changed through exec()/prepare() are noticed by SQLite's update hook and read
// again, and a change made by another program (PRAGMA data_version) rebuilds it.
class Database {
 public:
  // Opens (creating the file when missing) with a 5000 ms busy timeout.
  static Result<Database> open(const std::filesystem::path& file);
  ~Database();
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  // Creates the two tables when absent.
  Status create_schema();
  // Adds the columns an older database lacks. Fails only when the table cannot be inspected;
  // a failed column addition is ignored.
  Status migrate_columns();
  // Inserts each (key, value) in order unless the key exists; failures are ignored.
  void seed_settings(const std::vector<std::pair<std::string, std::string>>& seeds);

  Result<int64_t> insert_entry(const ClipboardEntry& entry);
  Result<int64_t> insert_received_item(std::string_view content_type, std::string_view content,
                                       std::string_view preview);
  Status delete_entry(int64_t id);
  // The lowest id whose content equals `content`, found through the fingerprints.
  Result<std::optional<int64_t>> find_id_by_content(std::string_view content);
  Result<std::optional<ClipboardEntry>> get_entry(int64_t id);
  // The entries with these ids, in the given order; ids without a row are left out.
  Result<std::vector<ClipboardEntry>> get_entries(const std::vector<int64_t>& ids);
  Result<std::optional<std::string>> get_content(int64_t id);
  Status update_content(int64_t id, std::string_view content, std::string_view preview);
  Status increment_use_count(int64_t id);
  Status set_pinned(int64_t id, bool pinned);
  Status set_tags(int64_t id, const std::vector<std::string>& tags);
  // Deletes every row that is neither pinned nor tagged.
  Status delete_unkept_entries();
  // Puts `entry` in place of row `old_id` in one transaction: the old row goes, a new row
  // (the highest id, so the newest) comes, carrying the old row's pin, its tags (followed by
  // those of `entry` it lacked) and its use count. `entry` is updated to what was stored.
  // On failure nothing changed.
  Result<int64_t> replace_entry(int64_t old_id, ClipboardEntry& entry);
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Status set_setting(std::string_view key, std::string_view value);

  // The index, brought up to date first (read completely if it was not yet).
  Result<const HistoryIndex*> history_index();
  // Reads the next rows into the index while it is being built; false once it is complete.
  // Lets a background thread build it in short steps between other users of the lock.
  bool build_index_step();

  // Runs a statement that returns entries (columns as kEntryColumns) after `bind` binds it.
  // A row that cannot be read as an entry is left out, with a warning.
  template <typename Bind, typename OnRow = void (*)(const Statement&)>
  Result<std::vector<ClipboardEntry>> query_entries(std::string_view sql, Bind&& bind,
                                                    OnRow&& on_row = [](const Statement&) {});

  Status exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_.get(), sql); }
  sqlite3* handle() { return db_.get(); }

  // What the connection's hooks record; internal.
  struct Bookkeeping;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  Database(sqlite3* db, std::unique_ptr<Bookkeeping> book);

  Status sync_index();
  Status check_other_writers();
  Result<bool> read_index_rows(size_t max_rows, size_t max_bytes);
  Status reread_rows(const std::vector<int64_t>& ids);
  Result<std::optional<int64_t>> find_equal_row(std::string_view content);
  void report_unreadable_row(int64_t id, const std::string& problem);

  // Declared first so that it outlives the connection whose hooks point at it.
  std::unique_ptr<Bookkeeping> book_;
  std::unique_ptr<sqlite3, Closer> db_;
};

// Reads the current row of an entry query. A column of an unexpected type is read as the
// entry's type when its meaning is clear (a REAL time, a number as text) and `problem` says
// so; a row that cannot be read at all gives none, with `problem` saying why.
std::optional<ClipboardEntry> read_entry_row(const Statement& st, std::string& problem);

template <typename Bind, typename OnRow>
Result<std::vector<ClipboardEntry>> Database::query_entries(std::string_view sql, Bind&& bind,
                                                            OnRow&& on_row) {
  Statement st = prepare(sql);
  if (!st.prepared()) return Error{st.prepare_error()};
  bind(st);
  std::vector<ClipboardEntry> out;
  std::string problem;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    on_row(st);
    problem.clear();
    auto entry = read_entry_row(st, problem);
    if (!problem.empty()) report_unreadable_row(st.column_int64(0), problem);
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

using DbState = Guarded<Database>;

}  // namespace nubo
