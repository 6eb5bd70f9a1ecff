#pragma once
#include <sqlite3.h>

#include <cstdint>

namespace nubo::testing {

// Rows that statements on a connection stepped through without an index, summed while it
// exists: a lookup that walks the history shows up here, one that uses the index does not.
class FullScanCounter {
 public:
  explicit FullScanCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &FullScanCounter::on_statement, this);
  }
  ~FullScanCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  FullScanCounter(const FullScanCounter&) = delete;
  FullScanCounter& operator=(const FullScanCounter&) = delete;

  int64_t steps() const { return steps_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    static_cast<FullScanCounter*>(self)->steps_ += sqlite3_stmt_status(
        static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    return 0;
  }
  sqlite3* db_;
  int64_t steps_ = 0;
};

}  // namespace nubo::testing
