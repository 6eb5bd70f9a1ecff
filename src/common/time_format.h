#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace nubo {
// Milliseconds since the Unix epoch, now.
int64_t now_millis();
// strftime-style formatting of a UTC time.
std::string format_utc(std::chrono::system_clock::time_point t, const char* pattern);
}  // namespace nubo
