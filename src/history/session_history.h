#pragma once
#include <cstddef>
#include <vector>

#include "common/guarded.h"
#include "history/clipboard_entry.h"

namespace nubo {

// Entries recorded while persistence is off, oldest first.
inline constexpr size_t kSessionHistoryCap = 100;
using SessionHistory = Guarded<std::vector<ClipboardEntry>>;

}  // namespace nubo
