// Lists 1000 entries from a history of 100,000 rows (200 recent ones hold 1 MB image data URLs)
// three ways: the command in process, the round trip through `nubo call`, and the sqlite3 tool
// running the same SELECT. Prints milliseconds and ratios to sqlite3, and the core's resident
// memory idle, during one listing and after its reply.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_writer.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "history/history_commands.h"

namespace fs = std::filesystem;
using namespace nubo;

namespace {

constexpr int kRows = 100000;
constexpr int kImages = 200;
constexpr int kRuns = 7;
constexpr const char* kSelect =
    "SELECT id, content_type, content, source_app, timestamp, preview, is_pinned, tags, "
    "use_count FROM clipboard_history ORDER BY is_pinned DESC, timestamp DESC LIMIT 1000";

double median_ms(const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int run_shell(const std::string& command) { return std::system(command.c_str()); }

// A "Vm...:" figure of /proc/<pid>/status in kB.
long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// The resident memory once it stops moving (under 1% over half a second), at most 30 s on.
long settled_rss_kb(pid_t pid) {
  long last = status_kb(pid, "VmRSS:");
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long now = status_kb(pid, "VmRSS:");
    if (std::labs(now - last) * 100 <= last) return now;
    last = now;
  }
  return last;
}

void fill(Database& db) {
  (void)db.exec("BEGIN");
  std::string image = "data:image/png;base64,";
  while (image.size() < 1024 * 1024) image += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4";
  const int64_t base = 1700000000000;
  for (int i = 0; i < kRows; ++i) {
    const bool is_image = i >= kRows - kImages;
    ClipboardEntry e;
    e.content_type = is_image ? "image" : "text";
    e.content = is_image ? image : "Copied text number " + std::to_string(i) + " with some words";
    e.source_app = "bench";
    e.timestamp = base + i * 1000;
    e.preview = is_image ? "[Image]" : e.content;
    e.is_pinned = i % 5000 == 0;
    if (i % 97 == 0) e.tags = {"work"};
    (void)db.insert_entry(e);
  }
  (void)db.exec("COMMIT");
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/nubo-bench-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path data = root / "data" / "com.nubo.app";
  const fs::path runtime = root / "run";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path db_file = data / "clipboard.db";

  std::printf("Building %d rows (%d with 1 MB image data URLs)...\n", kRows, kImages);
  {
    auto db = Database::open(db_file);
    if (!db || !db.value().create_schema()) {
      std::fprintf(stderr, "cannot create %s\n", db_file.c_str());
      return 1;
    }
    fill(db.value());
  }

  // 1. The command in process: rows to entries to the JSON text the bridge sends.
  double in_process = 0;
  size_t bytes = 0;
  {
    auto db = Database::open(db_file);
    AppState app(std::move(db).value(), data);
    CommandTable table;
    register_history_commands(table);
    const Command* cmd = table.find("get_clipboard_history");
    auto args = table.check("get_clipboard_history", Json{{"limit", 1000}}).value();
    in_process = median_ms([&] {
      auto r = cmd->handler(app, args);
      bytes = to_json_text(r.value()).size();
    });
  }

  // 2. The sqlite3 tool, same SELECT, output to /dev/null.
  const std::string sqlite_cmd =
      "sqlite3 '" + db_file.string() + "' '" + kSelect + "' > /dev/null";
  if (run_shell(sqlite_cmd) != 0) {
    std::fprintf(stderr, "sqlite3 tool not available\n");
    return 1;
  }
  const double sqlite_ms = median_ms([&] { (void)run_shell(sqlite_cmd); });

  // 3. The round trip through `nubo call` to a running instance.
  const std::string env = "HOME='" + root.string() + "' XDG_DATA_HOME='" +
                          (root / "data").string() + "' XDG_RUNTIME_DIR='" + runtime.string() +
                          "' ";
  // NUBO_BIN names another build to measure.
  const char* nubo_bin = std::getenv("NUBO_BIN");
  const std::string nubo = nubo_bin && *nubo_bin ? nubo_bin : NUBO_BINARY;
  std::fflush(stdout);  // or the child repeats what is still buffered
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    (void)!freopen("/dev/null", "w", stdout);
    (void)!freopen("/dev/null", "w", stderr);
    execl(nubo.c_str(), nubo.c_str(), "--headless", nullptr);
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    up = run_shell(env + nubo + " --ui-url > /dev/null 2>&1") == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  double round_trip = -1;
  long idle_kb = 0, peak_kb = 0, after_kb = 0, settled_kb = 0;
  if (up) {
    const std::string call =
        env + nubo + " call get_clipboard_history '{\"limit\":1000}' > /dev/null";
    // The core's memory: settled after start (the search index is built from the whole
    // history), at its peak during one listing, and once the reply has been sent.
    idle_kb = settled_rss_kb(pid);
    if (run_shell(call) == 0) {
      after_kb = status_kb(pid, "VmRSS:");
      peak_kb = status_kb(pid, "VmHWM:");
      settled_kb = settled_rss_kb(pid);
      round_trip = median_ms([&] { (void)run_shell(call); });
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);

  std::printf("get_clipboard_history limit 1000, %d rows, %d x 1 MB images, result %.1f MB\n",
              kRows, kImages, bytes / 1e6);
  std::printf("  sqlite3 tool (same SELECT)   %8.1f ms\n", sqlite_ms);
  std::printf("  in-process command + JSON    %8.1f ms  (%.2fx sqlite3, target <= 3x)\n",
              in_process, in_process / sqlite_ms);
  if (round_trip >= 0) {
    std::printf("  round trip via nubo call     %8.1f ms  (%.2fx sqlite3, target <= 5x)\n",
                round_trip, round_trip / sqlite_ms);
    std::printf("core RSS around one such listing (%s):\n", nubo.c_str());
    std::printf("  idle (settled after start)   %8.1f MB\n", idle_kb / 1024.0);
    std::printf("  peak during the listing      %8.1f MB\n", peak_kb / 1024.0);
    std::printf("  as the reply arrived         %8.1f MB  (%+.1f%% of idle)\n", after_kb / 1024.0,
                100.0 * (after_kb - idle_kb) / idle_kb);
    std::printf("  settled after the reply      %8.1f MB  (%+.1f%% of idle, target <= +10%%: %s)\n",
                settled_kb / 1024.0, 100.0 * (settled_kb - idle_kb) / idle_kb,
                settled_kb <= idle_kb * 1.1 ? "met" : "NOT met");
  } else {
    std::printf("  round trip via nubo call     unavailable (the instance did not answer)\n");
  }
  return 0;
}
