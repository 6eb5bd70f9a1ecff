#pragma once
#include <chrono>
#include <string>

namespace nubo {

class Database;

// "%Y-%m-%d" of the UTC date of `now`.
std::string utc_date(std::chrono::system_clock::time_point now);

// Whether a ping is due today; when it is, today is stored first so a failed ping is not
// repeated the same day.
bool claim_daily_ping(Database& db, const std::string& today);

// The ping address, or empty when no usage host is configured.
std::string ping_url(const std::string& host, const std::string& version, const std::string& id);

// Sends one ping and waits for its end; the log line saying what became of it.
std::string send_usage_ping(const std::string& url);

// Starts the ping thread and returns at once. Without a usage host nothing is sent and a line
// says the ping is off.
void start_daily_ping(const std::string& anon_id);

}  // namespace nubo
