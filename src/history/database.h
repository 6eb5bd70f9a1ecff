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
#include "history/sqlite_statement.h"

namespace nubo {

// Column list shared by every query that reads entries.
inline constexpr std::string_view kEntryColumns =
    "id, content_type, content, source_app, timestamp, preview, is_pinned, tags, use_count";

// The single connection to clipboard.db. Autocommit, one statement at a time.
class Database {
 public:
  // Opens (creating the file when missing) with a 5000 ms busy timeout.
  static Result<Database> open(const std::filesystem::path& file);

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
  Result<std::optional<int64_t>> find_id_by_content(std::string_view content);
  Result<std::optional<ClipboardEntry>> get_entry(int64_t id);
  Status update_content(int64_t id, std::string_view content, std::string_view preview);
  Status increment_use_count(int64_t id);
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Status set_setting(std::string_view key, std::string_view value);

  // Runs a statement that returns entries (columns as kEntryColumns) after `bind` binds it.
  template <typename Bind, typename OnRow = void (*)(const Statement&)>
  Result<std::vector<ClipboardEntry>> query_entries(std::string_view sql, Bind&& bind,
                                                    OnRow&& on_row = [](const Statement&) {});

  Status exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_.get(), sql); }
  sqlite3* handle() { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// Reads the current row of an entry query.
Result<ClipboardEntry> read_entry_row(const Statement& st);

template <typename Bind, typename OnRow>
Result<std::vector<ClipboardEntry>> Database::query_entries(std::string_view sql, Bind&& bind,
                                                            OnRow&& on_row) {
  Statement st = prepare(sql);
  if (!st.prepared()) return Error{st.prepare_error()};
  bind(st);
  std::vector<ClipboardEntry> out;
  for (;;) {
    auto more = st.step();
    if (!more) return Error{more.error()};
    if (!more.value()) break;
    on_row(st);
    auto entry = read_entry_row(st);
    if (!entry) return Error{entry.error()};
    out.push_back(std::move(entry).value());
  }
  return out;
}

using DbState = Guarded<Database>;

}  // namespace nubo
