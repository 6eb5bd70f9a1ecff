// The desktop shell on a private Xvfb with openbox, beside CopyQ as a peer:
//  - hotkey to window shown, and to the page visible in it, median over 20 presses (the keys
//    go in through XTEST from this process; "shown" is the window being viewable, "page
//    visible" the window's pixels no longer being one flat colour);
//  - CPU time of every process of each program over 60 s of idling with the window hidden;
//  - resident memory of each process.
// Prints figures only.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr auto kIdle = 60s;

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
  double cpu_s;  // user + system so far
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
    // Fields after the name: state(0) ppid(1) ... utime(11) stime(12).
    const double cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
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

// CPU time each process used between two readings.
void print_cpu(const char* who, const std::vector<ProcInfo>& before,
               const std::vector<ProcInfo>& after, double seconds) {
  double total = 0;
  for (const auto& a : after) {
    double used = a.cpu_s;
    for (const auto& b : before) {
      if (b.pid == a.pid) used -= b.cpu_s;
    }
    total += used;
    std::printf("  %-8s %-18s %.3f s\n", who, a.name.c_str(), used);
  }
  std::printf("  %-8s %-18s %.3f s (%.3f %% of one core)\n", who, "total", total,
              100 * total / seconds);
}

void print_memory(const char* who, const std::vector<ProcInfo>& procs) {
  long rss = 0, pss = 0;
  for (const auto& p : procs) {
    std::printf("  %-8s %-18s RSS %7.1f MB   PSS %7.1f MB\n", who, p.name.c_str(),
                p.rss_kb / 1024.0, p.pss_kb / 1024.0);
    rss += p.rss_kb;
    pss += p.pss_kb;
  }
  std::printf("  %-8s %-18s RSS %7.1f MB   PSS %7.1f MB\n", who, "total", rss / 1024.0,
              pss / 1024.0);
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

}  // namespace

int main() {
  TempDir dir;
  XSession x(dir.path());
  if (!x.error().empty()) {
    std::printf("no X session: %s\n", x.error().c_str());
    return 1;
  }
  const Env env = profile(dir, x.env(), "nubo");
  Proc nubo({NUBO_BINARY}, env, dir / "nubo.log");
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
      run({"/usr/bin/copyq", "hide"}, copyq_env);
    }
  }
  std::this_thread::sleep_for(5s);  // both settle after starting

  const auto nubo_before = process_tree(nubo.pid());
  const auto copyq_before = copyq ? process_tree(copyq->pid()) : std::vector<ProcInfo>{};
  std::this_thread::sleep_for(kIdle);
  const auto nubo_procs = process_tree(nubo.pid());
  const auto copyq_procs = copyq ? process_tree(copyq->pid()) : std::vector<ProcInfo>{};
  const double idle_s = static_cast<double>(kIdle.count());
  std::printf("\nidle CPU time over %.0f s, window hidden:\n", idle_s);
  print_cpu("nubo", nubo_before, nubo_procs, idle_s);
  if (copyq) {
    print_cpu("copyq", copyq_before, copyq_procs, idle_s);
  } else {
    std::printf("  copyq    not installed (Debian package copyq): peer skipped\n");
  }

  std::printf("\nresident memory (RSS counts shared libraries in every process; PSS shares them out):\n");
  print_memory("nubo", nubo_procs);
  if (copyq) {
    print_memory("copyq", copyq_procs);
    run({"/usr/bin/copyq", "exit"}, copyq_env);
  }
  return 0;
}
