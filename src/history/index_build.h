#pragma once
#include "history/database.h"

namespace nubo {

// Reads the history into the in-memory index on a thread of its own, a few hundred rows per
// hold of the database lock, so that start-up does not wait for it. Whoever needs the index
// before it is done completes the reading itself.
void start_index_build(DbState& db);

}  // namespace nubo
