/*
 * Supports an anonymous daily usage ping. claim_daily_ping compares and records the UTC date in
 * app.last_ping_date, ping_url builds the address from the build's usage host, and
 * start_daily_ping sends it on a detached thread whose only output is a log line. start_daily_ping
 * does not check the date itself.
 */
#include "core/usage_ping.h"

#include <curl/curl.h>

#include <cstdio>
#include <thread>

#include "common/time_format.h"
#include "core/build_config.h"
#include "history/database.h"
#include "platform/system.h"

namespace nubo {

std::string utc_date(std::chrono::system_clock::time_point now) {
  return format_utc(now, "%Y-%m-%d");
}

bool claim_daily_ping(Database& db, const std::string& today) {
  auto last = db.get_setting("app.last_ping_date");
  // A read error counts as no earlier ping, so the ping is due.
  if (last && last.value() && *last.value() == today) {
    std::printf(">>> [ANALYTICS] Skipped ping (already sent today)\n");
    return false;
  }
  (void)db.set_setting("app.last_ping_date", today);
  return true;
}

std::string ping_url(const std::string& host, const std::string& version, const std::string& id) {
  if (host.empty()) return "";
  return "https://" + host + "/api/v1/ping?v=" + version + "&id=" + id;
}

std::string send_usage_ping(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return ">>> [ANALYTICS] Daily ping failed: no HTTP client";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only HTTPS is allowed, both for the first request and for each of up to five redirects.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t n, void*) { return size * n; });
  // The reply itself is not examined; that one came back is what "sent" means.
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    return std::string(">>> [ANALYTICS] Daily ping failed: ") + curl_easy_strerror(rc);
  }
  return std::string(">>> [ANALYTICS] Daily ping sent: v") + build::kVersion;
}

void start_daily_ping(const std::string& anon_id) {
  const std::string url = ping_url(build::kUsageHost, build::kVersion, anon_id);
  if (url.empty()) {
    std::printf(">>> [ANALYTICS] Usage ping is off: no usage host is configured\n");
    std::fflush(stdout);
    return;
  }
  // The thread owns its copy of the url and is detached, so the caller never waits out the
  // 30-second timeout.
  std::thread([url] {
    platform::name_this_thread("usage-ping");
    const std::string line = send_usage_ping(url);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }).detach();
}

}  // namespace nubo
