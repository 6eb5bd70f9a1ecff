#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {

// A prepared statement that finalizes itself. Errors carry SQLite's own message.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Empty when preparing succeeded, else SQLite's message.
  const std::string& prepare_error() const { return error_; }
  bool prepared() const { return stmt_ != nullptr; }

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);
  // Binds without copying: `text` must outlive the statement's use of it.
  Statement& bind_unowned(int index, std::string_view text);
  // Back to before the first step, bindings kept.
  void reset();

  // Next row: true for a row, false when done, an error otherwise.
  Result<bool> step();
  // Runs the statement to its end.
  Status run();

  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
  int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string column_text(int col) const;
  const char* column_name(int col) const { return sqlite3_column_name(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

}  // namespace nubo
