#pragma once
#include <cstddef>
#include <string_view>

namespace nubo {

// Content above this many bytes is never tested, which bounds the cost of the test.
inline constexpr size_t kSensitiveScanLimit = 5000;

// True when the content (at most kSensitiveScanLimit bytes) looks like a mobile number, an
// identity number, an e-mail address or a credential assignment. Safe to call from any thread.
bool is_sensitive(std::string_view content);

}  // namespace nubo
