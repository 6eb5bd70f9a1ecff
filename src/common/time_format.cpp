/*
 * Reads the system clock as epoch milliseconds, and formats a time point in UTC through gmtime_r
 * and strftime.
 */
#include "common/time_format.h"

#include <ctime>

namespace nubo {

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_utc(std::chrono::system_clock::time_point t, const char* pattern) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[128];
  // strftime returns 0 when the text would not fit in 128 bytes, and the result is then an empty
  // string.
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace nubo
