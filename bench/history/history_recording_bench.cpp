// What recording one small copy costs as the history grows, and what a search of the whole
// history costs. Prints figures; asserts nothing.
//
// Recording: thread CPU time and wall time of record_entry for a small text, median of 21
// copies (new texts and copies of an existing text, which replace its row), into histories of
// 1,000 and 100,000 text rows, 100,000 rows with 200 pictures of 1 MB, and the same with one
// 50 MB text more. Beside it, the lookup recording used before: two "content = ?" scans.
// Search: search_clipboard_history over 100,000 entries, the command with its JSON.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clipboard/record_entry.h"
#include "common/json_writer.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "history/history_commands.h"

namespace fs = std::filesystem;
using namespace nubo;

namespace {

struct Cost {
  double cpu_ms;
  double wall_ms;
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Cost measure(const std::function<void()>& work) {
  const double c0 = thread_cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return {thread_cpu_ms() - c0,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()};
}

Cost median(std::vector<Cost> v) {
  std::vector<double> cpu, wall;
  for (auto& c : v) {
    cpu.push_back(c.cpu_ms);
    wall.push_back(c.wall_ms);
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

const char* kWords[] = {"meeting", "invoice", "report", "recipe", "deploy", "ticket", "会议",
                        "报告",    "design",  "draft",  "budget", "审核",   "schedule"};

std::string text_row(int i) {
  std::string s = std::string(kWords[i % 13]) + " note " + std::to_string(i) + ": ";
  for (int k = 0; k < 1 + i % 8; ++k) s += "lorem ipsum dolor sit amet ";
  return s;
}

void add_text_rows(Database& db, int from, int to) {
  (void)db.exec("BEGIN");
  for (int i = from; i < to; ++i) {
    ClipboardEntry e;
    e.content_type = "text";
    e.content = text_row(i);
    e.source_app = i % 3 ? "code" : "firefox";
    e.timestamp = 1'600'000'000'000 + int64_t{i} * 1000;
    e.preview = e.content.substr(0, 100);
    e.is_pinned = i % 5000 == 0;
    if (i % 97 == 0) e.tags = {"work"};
    (void)db.insert_entry(e);
  }
  (void)db.exec("COMMIT");
}

void add_big_row(Database& db, const std::string& type, std::string content) {
  ClipboardEntry e;
  e.content_type = type;
  e.content = std::move(content);
  e.source_app = "bench";
  e.timestamp = 1'700'000'000'000;
  e.preview = "[big]";
  (void)db.insert_entry(e);
}

std::string image_url(int n) {
  std::string url = "data:image/png;base64,";
  const std::string chunk = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4" + std::to_string(n);
  while (url.size() < (1u << 20)) url += chunk;
  return url;
}

// The lookup recording used before: the content, then the trimmed content, over every row.
Cost old_lookup(Database& db, const std::string& text) {
  std::vector<Cost> costs;
  for (int i = 0; i < 5; ++i) {
    costs.push_back(measure([&] {
      for (int k = 0; k < 2; ++k) {
        Statement st = db.prepare("SELECT id FROM clipboard_history WHERE content = ?");
        st.bind(1, text);
        (void)st.step();
      }
    }));
  }
  return median(costs);
}

int copies = 0;

Cost recording(AppState& app) {
  std::vector<Cost> costs;
  for (int i = 0; i < 21; ++i) {
    // Every third copy repeats an earlier one, which replaces its row.
    const std::string text = i % 3 == 2 ? "bench copy " + std::to_string(copies - 2)
                                        : "bench copy " + std::to_string(copies);
    ++copies;
    costs.push_back(measure([&] { record_entry(app, "text", text); }));
  }
  return median(costs);
}

void report(const char* label, AppState& app) {
  {
    auto db = app.db.lock();
    (void)db->history_index();  // read once, as start-up does in the background
  }
  const Cost rec = recording(app);
  const Cost old = old_lookup(*app.db.lock(), "a text that is not there");
  std::printf("  %-34s record %7.2f ms CPU %7.2f ms wall | old lookup alone %8.2f ms CPU\n",
              label, rec.cpu_ms, rec.wall_ms, old.cpu_ms);
}

Cost search_cost(const CommandTable& table, AppState& app, const std::string& query,
                 int64_t& total) {
  const Command* cmd = table.find("search_clipboard_history");
  auto args = table.check("search_clipboard_history", Json{{"query", query}, {"limit", 1000}}).value();
  std::vector<Cost> costs;
  for (int i = 0; i < 9; ++i) {
    costs.push_back(measure([&] {
      auto r = cmd->handler(app, args);
      total = r.value()["total"].get<int64_t>();
      (void)to_json_text(r.value());
    }));
  }
  return median(costs);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/nubo-history-bench-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  auto open = [&](const char* name) {
    auto db = Database::open(root / name);
    (void)db.value().create_schema();
    return std::make_unique<AppState>(std::move(db).value(), root);
  };

  // On a machine shared with other work, wall time includes waiting for a processor; the
  // CPU time is the program's own cost.
  std::printf("Recording one small copy (median of 21; every third one replaces an older row)\n");
  auto small = open("small.db");
  add_text_rows(*small->db.lock(), 0, 1000);
  report("1,000 text rows", *small);

  auto large = open("large.db");
  add_text_rows(*large->db.lock(), 0, 100000);
  report("100,000 text rows", *large);
  {
    auto db = large->db.lock();
    (void)db->exec("BEGIN");
    for (int i = 0; i < 200; ++i) add_big_row(*db, "image", image_url(i));
    (void)db->exec("COMMIT");
  }
  report("100,000 rows + 200 x 1 MB images", *large);
  add_big_row(*large->db.lock(), "text", std::string(50u << 20, 'z'));
  report("... + one 50 MB text", *large);

  // Reading the history into the index, as the start-up thread does, and what it holds.
  {
    auto again = Database::open(root / "large.db");
    Database db = std::move(again).value();
    const Cost read = measure([&] {
      while (db.build_index_step()) {
      }
    });
    const HistoryIndex* index = db.history_index().value();
    std::printf("Index of 100,200 rows + 50 MB text: read in %.0f ms CPU (%.0f ms wall, in steps "
                "off the start-up path), %.1f MB in memory\n",
                read.cpu_ms, read.wall_ms, index->memory_bytes() / 1e6);
  }

  std::printf("Search over the whole history (search_clipboard_history, limit 1000, with JSON; "
              "median of 9; target < 50 ms)\n");
  auto searched = open("search.db");
  add_text_rows(*searched->db.lock(), 0, 100000);
  (void)searched->db.lock()->history_index();
  CommandTable table;
  register_history_commands(table);
  for (const std::string q : {"invoice note 4242", "meeting", "会议", "tag:work", "no such text",
                              "e", ""}) {
    int64_t total = 0;
    const Cost c = search_cost(table, *searched, q, total);
    std::printf("  %-22s %7.2f ms CPU %8.2f ms wall  (%lld matches)\n", ("\"" + q + "\"").c_str(),
                c.cpu_ms, c.wall_ms, static_cast<long long>(total));
  }
  fs::remove_all(root);
  return 0;
}
