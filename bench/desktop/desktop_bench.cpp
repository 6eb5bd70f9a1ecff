// The desktop shell on a private Xvfb with openbox, beside CopyQ as a peer:
//  - hotkey to window shown, and to the page visible in it, median over 20 presses (the keys
//    go in through XTEST from this process; "shown" is the window being viewable, "page
//    visible" the window's pixels no longer being one flat colour);
//  - CPU time of every process of each program, minute by minute, idling with the window
//    hidden (five minutes; NUBO_BENCH_IDLE_MINUTES sets another count);
//  - resident memory of each process, window hidden, both with 1000 texts in their history:
//    just after the window was hidden, and after the idle minutes, by when Nubo has unloaded
//    its hidden page (NUBO_BENCH_UNLOAD_SECONDS, default 120, stands for the ten minutes of a
//    normal run);
//  - hotkey to page visible once more after the unload (the page is loaded again).
// NUBO_BIN names another build to measure.
// Prints figures only.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_x11/x_session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nubo::testing::Env;
using nubo::testing::Proc;
using nubo::testing::run;
using nubo::testing::TempDir;
using nubo::testing::wait_until;
using nubo::testing::XSession;
using Clock = std::chrono::steady_clock;

constexpr int kPresses = 20;
constexpr auto kMinute = 60s;

// Minutes of idling measured; NUBO_BENCH_IDLE_MINUTES overrides the default of five.
int idle_minutes() {
  const char* v = std::getenv("NUBO_BENCH_IDLE_MINUTES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

// Seconds of hidden time before Nubo unloads its page in this run.
int unload_seconds() {
  const char* v = std::getenv("NUBO_BENCH_UNLOAD_SECONDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 120;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ProcInfo {
  int pid;
  std::string name;
  double cpu_s;  // user + system so far, to the nanosecond
  long rss_kb;
  long pss_kb;  // shared pages divided among the processes that map them
};

// `root` and every process below it.
std::vector<ProcInfo> process_tree(int root) {
  std::map<int, int> parent;
  std::map<int, std::string> names;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent[pid] = ppid;
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::set<int> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parent) {
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<ProcInfo> out;
  for (int pid : tree) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() < 13 || f[0] == "Z") continue;
    // The process CPU clock counts to the nanosecond (threads that ended included); utime and
    // stime count 10 ms ticks, which hides an idle program's few milliseconds entirely.
    double cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
      cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    long rss = 0, pss = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmRSS:", 0) == 0) rss = std::atol(l.c_str() + 6);
    }
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string l; std::getline(rollup, l);) {
      if (l.rfind("Pss:", 0) == 0) pss = std::atol(l.c_str() + 4);
    }
    out.push_back({pid, names[pid], cpu, rss, pss});
  }
  return out;
}

// CPU time of each thread of `pid` so far, by thread id, with the thread's name.
std::map<int, std::pair<std::string, double>> thread_times(int pid) {
  std::map<int, std::pair<std::string, double>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(e.path() / "schedstat");
    std::ifstream comm(e.path() / "comm");
    double ns = 0;
    std::string name;
    if (!(sched >> ns) || !std::getline(comm, name)) continue;
    out[std::atoi(e.path().filename().c_str())] = {name, ns / 1e9};
  }
  return out;
}

using ThreadTimes = std::map<int, std::map<int, std::pair<std::string, double>>>;

ThreadTimes all_thread_times(const std::vector<ProcInfo>& procs) {
  ThreadTimes out;
  for (const auto& p : procs) out[p.pid] = thread_times(p.pid);
  return out;
}

// The threads that woke during the idle minute, so a regression names its culprit.
void print_busy_threads(const char* who, const ThreadTimes& before, const ThreadTimes& after) {
  for (const auto& [pid, threads] : after) {
    for (const auto& [tid, named] : threads) {
      double used = named.second;
      if (auto p = before.find(pid); p != before.end()) {
        if (auto t = p->second.find(tid); t != p->second.end()) used -= t->second.second;
      }
      if (used >= 0.0001) {
        std::printf("  %-8s   thread %-16s %8.2f ms (pid %d)\n", who, named.first.c_str(),
                    used * 1000, pid);
      }
    }
  }
}

// CPU time `now` used since the reading `before` (all of it for a process started since).
double used_since(const ProcInfo& now, const std::vector<ProcInfo>& before) {
  for (const auto& b : before) {
    if (b.pid == now.pid) return now.cpu_s - b.cpu_s;
  }
  return now.cpu_s;
}

// CPU time all processes together used between two readings.
double cpu_between(const std::vector<ProcInfo>& before, const std::vector<ProcInfo>& after) {
  double total = 0;
  for (const auto& a : after) total += used_since(a, before);
  return total;
}

// CPU time each process used between two readings.
void print_cpu(const char* who, const std::vector<ProcInfo>& before,
               const std::vector<ProcInfo>& after, double seconds) {
  for (const auto& a : after) {
    std::printf("  %-8s %-18s %8.1f ms\n", who, a.name.c_str(), used_since(a, before) * 1000);
  }
  const double total = cpu_between(before, after);
  std::printf("  %-8s %-18s %8.1f ms (%.4f %% of one core)\n", who, "total", total * 1000,
              100 * total / seconds);
}

struct Totals {
  double rss_mb = 0, pss_mb = 0;
};

Totals print_memory(const char* who, const std::vector<ProcInfo>& procs) {
  long rss = 0, pss = 0;
  for (const auto& p : procs) {
    std::printf("  %-8s %-18s RSS %7.1f MB   PSS %7.1f MB\n", who, p.name.c_str(),
                p.rss_kb / 1024.0, p.pss_kb / 1024.0);
    rss += p.rss_kb;
    pss += p.pss_kb;
  }
  std::printf("  %-8s %-18s RSS %7.1f MB   PSS %7.1f MB\n", who, "total", rss / 1024.0,
              pss / 1024.0);
  return {rss / 1024.0, pss / 1024.0};
}

// Nubo beside CopyQ against the targets: total PSS at most twice CopyQ's, RSS under 250 MB.
void print_memory_verdict(const char* when, Totals nubo, Totals copyq) {
  const double ratio = copyq.pss_mb > 0 ? nubo.pss_mb / copyq.pss_mb : 0;
  const bool met = copyq.pss_mb > 0 && ratio <= 2 && nubo.rss_mb < 250;
  std::printf("memory %s: nubo PSS %.1f MB RSS %.1f MB, copyq PSS %.1f MB RSS %.1f MB, "
              "ratio PSS %.2f, target PSS ratio <= 2 and nubo RSS < 250 MB, %s\n",
              when, nubo.pss_mb, nubo.rss_mb, copyq.pss_mb, copyq.rss_mb, ratio,
              met ? "met" : "not met");
}

class Desktop {
 public:
  explicit Desktop(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  void press_super_v() {
    const KeyCode super = XKeysymToKeycode(dpy_, XK_Super_L), v = XKeysymToKeycode(dpy_, XK_v);
    XTestFakeKeyEvent(dpy_, super, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, v, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, super, False, CurrentTime);
    XFlush(dpy_);
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

  // More than one colour in the window: the page has painted.
  bool painted(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long first = XGetPixel(img, 0, 0);
    bool varied = false;
    for (int y = 0; y < a.height && !varied; y += 3) {
      for (int x = 0; x < a.width; x += 3) {
        if (XGetPixel(img, x, y) != first) {
          varied = true;
          break;
        }
      }
    }
    XDestroyImage(img);
    return varied;
  }

 private:
  Display* dpy_;
};

std::string main_window(const Env& env) {
  std::istringstream ids(run({"xdotool", "search", "--name", "^云夹$"}, env).out);
  for (std::string id; ids >> id;) {
    if (run({"xprop", "-id", id, "WM_WINDOW_ROLE"}, env).out.find("\"main\"") != std::string::npos) {
      return id;
    }
  }
  return {};
}

Env profile(const TempDir& dir, const Env& base, const std::string& name) {
  Env env = base;
  const fs::path root = dir / name;
  for (const char* d : {"home", "data", "config", "runtime", "tmp"}) fs::create_directories(root / d);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  env["HOME"] = (root / "home").string();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  env["TMPDIR"] = (root / "tmp").string();
  return env;
}

// Both programs start with this many texts in their history.
constexpr int kEntries = 1000;

// The i-th seeded text, 40 to 600 characters; the CopyQ script below makes the same ones.
std::string entry_text(int i) {
  std::string t = "Entry " + std::to_string(i) + " ";
  for (int k = 0; k <= i % 20; ++k) t += "lorem ipsum dolor sit amet ";
  return t;
}

bool seed_nubo(const Env& env, const fs::path& folder) {
  const fs::path data = fs::path(*env.at("XDG_DATA_HOME")) / "com.nubo.app";
  fs::create_directories(data);
  const fs::path sql = folder / "seed.sql";
  {
    std::ofstream out(sql);
    out << "BEGIN;\nCREATE TABLE clipboard_history (id INTEGER PRIMARY KEY, content_type TEXT "
           "NOT NULL, content TEXT NOT NULL, source_app TEXT NOT NULL, timestamp INTEGER NOT "
           "NULL, preview TEXT NOT NULL, is_pinned INTEGER NOT NULL DEFAULT 0, tags TEXT NOT "
           "NULL DEFAULT '[]', use_count INTEGER NOT NULL DEFAULT 0);\n";
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    for (int i = 0; i < kEntries; ++i) {
      const std::string t = entry_text(i);
      out << "INSERT INTO clipboard_history (content_type, content, source_app, timestamp, "
             "preview) VALUES ('text', '"
          << t << "', 'bench', " << now_ms - (kEntries - i) * 1000LL << ", '"
          << t.substr(0, 100) << "');\n";
    }
    out << "COMMIT;\n";
  }
  return run({"sqlite3", (data / "clipboard.db").string(), ".read " + sql.string()}, env)
             .exit_code == 0;
}

bool seed_copyq(const Env& env) {
  run({"/usr/bin/copyq", "config", "maxitems", std::to_string(kEntries)}, env);
  std::string forward = "for (var i = 0; i < " + std::to_string(kEntries) +
                        "; ++i) { var t = 'Entry ' + i + ' '; for (var k = 0; k <= i % 20; ++k) "
                        "t += 'lorem ipsum dolor sit amet '; add(t); }";
  return run({"/usr/bin/copyq", "eval", forward}, env, 120s).exit_code == 0;
}

}  // namespace

int main() {
  TempDir dir;
  XSession x(dir.path());
  if (!x.error().empty()) {
    std::printf("no X session: %s\n", x.error().c_str());
    return 1;
  }
  const Env env = profile(dir, x.env(), "nubo");
  if (!seed_nubo(env, dir.path())) {
    std::printf("could not seed nubo's history (sqlite3 tool)\n");
    return 1;
  }
  const char* nubo_bin = std::getenv("NUBO_BIN");  // another build to measure
  Env nubo_env = env;
  nubo_env["NUBO_PAGE_UNLOAD_SECONDS"] = std::to_string(unload_seconds());
  Proc nubo({nubo_bin && *nubo_bin ? nubo_bin : NUBO_BINARY}, nubo_env, dir / "nubo.log");
  std::string id;
  const bool up = wait_until([&] { return !(id = main_window(env)).empty(); }, 60s) &&
                  wait_until([&] {
                    return nubo.log().find("Global hotkey UPDATED in hook thread") != std::string::npos;
                  }, 60s);
  if (!up) {
    std::printf("nubo did not start:\n%s\n", nubo.log().c_str());
    return 1;
  }
  const Window window = std::stoul(id);
  Desktop desktop(x.display());

  // One show to let the page load completely; not counted.
  desktop.press_super_v();
  wait_until([&] { return desktop.painted(window); }, 60s);
  std::this_thread::sleep_for(1s);
  desktop.press_super_v();
  wait_until([&] { return !desktop.viewable(window); }, 10s);

  std::vector<double> shown, visible;
  for (int i = 0; i < kPresses; ++i) {
    std::this_thread::sleep_for(400ms);  // beyond the hotkey's 200 ms debounce
    const auto t0 = Clock::now();
    desktop.press_super_v();
    if (!wait_until([&] { return desktop.viewable(window); }, 10s)) continue;
    shown.push_back(ms_since(t0));
    if (wait_until([&] { return desktop.painted(window); }, 10s)) visible.push_back(ms_since(t0));
    std::this_thread::sleep_for(400ms);
    desktop.press_super_v();
    wait_until([&] { return !desktop.viewable(window); }, 10s);
  }
  const auto hidden_at = Clock::now();
  std::printf("Desktop shell on Xvfb 1280x800 with openbox\n\n");
  std::printf("hotkey (Super+V) to window shown:  median %6.1f ms over %zu presses (min %.1f, max %.1f)\n",
              median(shown), shown.size(),
              shown.empty() ? 0 : *std::min_element(shown.begin(), shown.end()),
              shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end()));
  std::printf("hotkey (Super+V) to page visible:  median %6.1f ms over %zu presses (min %.1f, max %.1f)\n",
              median(visible), visible.size(),
              visible.empty() ? 0 : *std::min_element(visible.begin(), visible.end()),
              visible.empty() ? 0 : *std::max_element(visible.begin(), visible.end()));

  // The peer idles through the same minute on the same display.
  std::unique_ptr<Proc> copyq;
  const Env copyq_env = profile(dir, x.env(), "copyq");
  if (fs::exists("/usr/bin/copyq")) {
    copyq = std::make_unique<Proc>(std::vector<std::string>{"/usr/bin/copyq"}, copyq_env,
                                   dir / "copyq.log");
    if (!wait_until([&] { return run({"/usr/bin/copyq", "count"}, copyq_env).exit_code == 0; }, 60s)) {
      std::printf("copyq did not start\n");
      copyq.reset();
    } else {
      if (!seed_copyq(copyq_env)) std::printf("could not seed copyq's history\n");
      run({"/usr/bin/copyq", "show"}, copyq_env);
      run({"/usr/bin/copyq", "hide"}, copyq_env);
    }
  }
  // Memory just after the hide, while the page is still loaded.
  std::this_thread::sleep_for(3s);
  std::printf("\nresident memory just after the hide (RSS counts shared libraries in every "
              "process; PSS shares them out):\n");
  const Totals nubo_shown_mem = print_memory("nubo", process_tree(nubo.pid()));
  const Totals copyq_mem_early =
      copyq ? print_memory("copyq", process_tree(copyq->pid())) : Totals{};
  print_memory_verdict("window hidden just after", nubo_shown_mem, copyq_mem_early);

  // Both idle from the same moment; per minute, because WebKit wakes its page process on a
  // doubling schedule after the window hides (20 s, 60 s, 140 s, 300 s, ...), so a single
  // minute says little about a program that idles for hours.
  const int minutes = idle_minutes();
  std::vector<std::vector<ProcInfo>> nubo_at = {process_tree(nubo.pid())};
  std::vector<std::vector<ProcInfo>> copyq_at = {copyq ? process_tree(copyq->pid())
                                                       : std::vector<ProcInfo>{}};
  const auto nubo_threads_before = all_thread_times(nubo_at.front());
  const auto copyq_threads_before = all_thread_times(copyq_at.front());
  std::printf("\nidle CPU time per minute, window hidden (Nubo hidden %.0f s before, CopyQ just started):\n",
              std::chrono::duration<double>(Clock::now() - hidden_at).count());
  for (int m = 1; m <= minutes; ++m) {
    std::this_thread::sleep_for(kMinute);
    nubo_at.push_back(process_tree(nubo.pid()));
    copyq_at.push_back(copyq ? process_tree(copyq->pid()) : std::vector<ProcInfo>{});
    std::printf("  minute %d   nubo %8.1f ms", m, 1000 * cpu_between(nubo_at[m - 1], nubo_at[m]));
    if (copyq) std::printf("   copyq %8.1f ms", 1000 * cpu_between(copyq_at[m - 1], copyq_at[m]));
    std::printf("\n");
  }
  const double idle_s = 60.0 * minutes;
  std::printf("\nidle CPU time over the %.0f s, by process and busy thread:\n", idle_s);
  print_cpu("nubo", nubo_at.front(), nubo_at.back(), idle_s);
  print_busy_threads("nubo", nubo_threads_before, all_thread_times(nubo_at.back()));
  if (copyq) {
    print_cpu("copyq", copyq_at.front(), copyq_at.back(), idle_s);
    print_busy_threads("copyq", copyq_threads_before, all_thread_times(copyq_at.back()));
  } else {
    std::printf("  copyq    not installed (Debian package copyq): peer skipped\n");
  }
  const auto& nubo_procs = nubo_at.back();
  const auto& copyq_procs = copyq_at.back();

  std::printf("\nresident memory after the idle minutes (Nubo's page unloaded after %d s "
              "hidden):\n", unload_seconds());
  const Totals nubo_idle_mem = print_memory("nubo", nubo_procs);
  const Totals copyq_idle_mem = copyq ? print_memory("copyq", copyq_procs) : Totals{};
  char when[96];
  std::snprintf(when, sizeof when, "window hidden %d minutes (page unloaded)", minutes);
  print_memory_verdict(when, nubo_idle_mem, copyq_idle_mem);
  if (copyq) run({"/usr/bin/copyq", "exit"}, copyq_env);

  // The first show after the unload loads the page again.
  const auto t0 = Clock::now();
  desktop.press_super_v();
  if (wait_until([&] { return desktop.viewable(window); }, 10s)) {
    const double shown_ms = ms_since(t0);
    if (wait_until([&] { return desktop.painted(window); }, 30s)) {
      std::printf("\nhotkey to window shown after the unload: %.1f ms, to page visible: %.1f ms\n",
                  shown_ms, ms_since(t0));
    } else {
      std::printf("\nafter the unload the page did not paint within 30 s\n");
    }
  }
  return 0;
}
