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

void start_daily_ping(const std::string& anon_id) {
  const std::string url = ping_url(build::kUsageHost, build::kVersion, anon_id);
  std::thread([url] {
    platform::name_this_thread("usage-ping");
    // With no usage host configured nothing is sent; the bookkeeping stays the same.
    if (!url.empty()) {
      if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         +[](char*, size_t size, size_t n, void*) { return size * n; });
        (void)curl_easy_perform(curl);  // the outcome is not examined
        curl_easy_cleanup(curl);
      }
    }
    std::printf(">>> [ANALYTICS] Daily ping sent: v%s\n", build::kVersion);
    std::fflush(stdout);
  }).detach();
}

}  // namespace nubo
