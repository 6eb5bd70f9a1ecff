/*
 * Wraps one sqlite3 prepared statement. A failed prepare leaves stmt_ null and keeps SQLite's
 * message; bind, bind_null and reset then do nothing, and step returns that kept message, so the
 * failure surfaces at the first step or run rather than at each bind.
 */
#include "history/sqlite_statement.h"

namespace nubo {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    error_ = sqlite3_errmsg(db);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stmt_) {
    // A null data pointer, as in a default string_view, is bound as empty text rather than as SQL
    // NULL; SQLITE_TRANSIENT has SQLite copy the bytes before the call returns.
    sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view text) {
  if (stmt_) {
    sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  return *this;
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

Statement& Statement::bind_null(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

Result<bool> Statement::step() {
  if (!stmt_) return Error{error_};
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error{sqlite3_errmsg(db_)};
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return Error{r.error()};
    // Any rows the statement yields are stepped over and dropped; only the first error or the end
    // stops the loop.
    if (!r.value()) return {};
  }
}

std::string Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

}  // namespace nubo
