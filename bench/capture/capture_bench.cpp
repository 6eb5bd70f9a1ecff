// Capture latency and cost on a private Xvfb: the running program against CopyQ as a peer.
//
// Latency runs from the moment the X server announces xclip as the new clipboard owner (seen
// by an observer connection of this process) to the moment the capture is visible outside:
// the "clipboard-updated" line of `nubo listen`, or for CopyQ the item count changing inside
// its own script engine. CPU time is read from /proc for all of a program's processes over a
// paced round of copies, for Nubo headless and with its (hidden) window. Pictures: a 4K
// screenshot and a 4K photo copied as image/png, copy to event out for both programs. NUBO_BIN
// names another build to measure. Prints figures only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clipboard_x11/xvfb_session.h"
#include "common/image_codec.h"
#include "platform/clipboard.h"
#include "support/temp_dir.h"

// Declared here so LineChild can copy this process's environment into the children it spawns.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nubo::testing::ChildProcess;
using nubo::testing::EnvChanges;
using nubo::testing::TempDir;
using nubo::testing::XvfbSession;
using Clock = std::chrono::steady_clock;

// Copy counts per phase: kCopies is used both for the timed text round and for the paced CPU
// round; kImageCopies and kPhotoCopies set how many distinct PNGs of each picture are made.
constexpr int kCopies = 30;
constexpr int kImageCopies = 5;
constexpr int kPhotoCopies = 3;
// Texts copied one after another while a large picture is still being captured.
constexpr int kTextsDuringPicture = 8;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Wall-clock milliseconds, kept beside the steady time because CopyQ's probe reports Date.now(),
// and only the wall clock is shared between the two processes.
int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Stats {
  double median = 0, p90 = 0, min = 0, max = 0;
};

// Takes its vector by value so sorting leaves the caller's samples alone; an empty vector gives
// all zeros, which print_ratio and main read as "no figure".
Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  // The upper median: with 30 samples this is v[15], the 16th of 30 sorted values.
  s.median = v[v.size() / 2];
  // The 90th percentile is the ceil(0.9 n)-th sorted value, clamped to the last one: n = 30 gives
  // (270 + 9) / 10 - 1 = 26, and n = 5 gives index 4, which is the maximum.
  s.p90 = v[std::min(v.size() - 1, (v.size() * 9 + 9) / 10 - 1)];
  s.min = v.front();
  s.max = v.back();
  return s;
}

void print_stats(const char* label, const std::vector<double>& v) {
  const Stats s = stats(v);
  std::printf("  %-34s median %8.1f ms   p90 %8.1f ms   (min %.1f, max %.1f, n=%zu)\n", label,
              s.median, s.p90, s.min, s.max, v.size());
}

// A child whose stdout and stderr arrive line by line, with the time each line was read.
class LineChild {
 public:
  // Stdout and stderr of the child share the write end of one pipe, and stdin reads /dev/null. The
  // pipe is opened with O_CLOEXEC, so the dup2 copies are the child's only ends. On a failed pipe2
  // the object keeps pid_ and fd_ at -1, and wait_line then returns false at once.
  LineChild(const std::vector<std::string>& argv, const EnvChanges& changes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      // Drops every inherited variable whose name is a key in `changes`. The loop below adds back
      // only the keys that carry a value, so a key without a value removes that variable from the
      // child's environment.
      if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : changes) {
      if (v) env.push_back(k + "=" + *v);
    }
    std::vector<char*> args, envp;
    // A copy of argv is made because posix_spawn wants non-const char pointers. The copy `a` and
    // `env` must outlive the spawn call.
    std::vector<std::string> a = argv;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, a[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end. Once the child and its descendants exit, read then returns
    // 0, and wait_line can see the end of output.
    close(fds[1]);
    fd_ = fds[0];
  }
  // Sends SIGTERM and polls for up to 200 × 10 ms = 2 s. If the child is still running after that,
  // it sends SIGKILL and waits with a blocking call, so no zombie is left behind.
  ~LineChild() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
          std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t pid() const { return pid_; }

  // The next line that contains `needle`, with the time it was read; false on timeout.
  bool wait_line(const std::string& needle, Clock::time_point deadline, std::string* line = nullptr,
                 Clock::time_point* at = nullptr) {
    // scanned_ holds how much of buf_ has already been searched without finding a newline, so each
    // new chunk is searched only from there. Consuming a line resets it to 0. Lines that come
    // before the match are discarded.
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n', scanned_)) != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (l.find(needle) != std::string::npos) {
          if (line) *line = std::move(l);
          // read_at_ is the time of the read that brought this line's newline. More data is read
          // only after every complete line in buf_ has been handled, so a later read cannot
          // overwrite that time first.
          if (at) *at = read_at_;
          return true;
        }
      }
      scanned_ = buf_.size();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Past the deadline, or after end of output once the buffer is exhausted, the call returns
      // false. A buffered partial line is still searched first.
      if (left.count() <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A poll timeout or an interrupted poll loops back, and the deadline check above ends the
      // wait.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1 << 16];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        // The last line may end without a line break.
        if (!buf_.empty()) buf_ += '\n';
        read_at_ = Clock::now();
        continue;
      }
      read_at_ = Clock::now();
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
  size_t scanned_ = 0;
  Clock::time_point read_at_;
};

// CPU time (user + system) of a process and every process below it, in milliseconds. The
// children it has already waited for count too (a program's short-lived helpers), through the
// root's own tally of them.
double cpu_ms(pid_t root) {
  // Ticks are converted with the kernel's clock rate: at 100 ticks per second, one tick is 10 ms.
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  struct Stat {
    long ppid = 0;
    unsigned long own = 0, reaped = 0;
  };
  std::map<long, Stat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes. Self, sys and the other names are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')'. The fields after it begin with the state: f[1] is ppid, f[11] and f[12] are utime and
    // stime, and f[13] and f[14] are cutime and cstime.
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(text.substr(close_paren + 2));
    std::vector<std::string> f;
    for (std::string field; rest >> field;) f.push_back(field);
    if (f.size() < 15) continue;
    // Processes that exit between the listing and the read give short or empty text. Those are
    // dropped by the size check above.
    all[std::stol(name)] = {std::stol(f[1]), std::stoul(f[11]) + std::stoul(f[12]),
                            std::stoul(f[13]) + std::stoul(f[14])};
  }
  // Walks the parent chain up to 64 levels and stops at pid 1. A process counts only if the chain
  // reaches `root` through processes still present in the map.
  auto below = [&](long pid) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
      if (pid == root) return true;
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.ppid;
    }
    return false;
  };
  unsigned long ticks = 0;
  for (const auto& [pid, st] : all) {
    if (!below(pid)) continue;
    ticks += st.own;
    // Only the root's tally of waited-for children is added. Adding cutime for every descendant as
    // well would count a grandchild's reaped helpers twice, once in its parent and once in the
    // root.
    if (pid == root) ticks += st.reaped;
  }
  return static_cast<double>(ticks) * tick_ms;
}

// The program under test: NUBO_BIN when set (to compare two builds), else this build's.
std::string nubo_binary() {
  const char* v = std::getenv("NUBO_BIN");
  // An empty NUBO_BIN counts as unset. NUBO_BINARY is a path fixed when the benchmark is built.
  return v && *v ? v : NUBO_BINARY;
}

// Notes when the X server announces a new clipboard owner.
class Observer {
 public:
  Observer() {
    // Opens its own clipboard connection. The callback runs when the platform layer reports a new
    // owner, and the mutex guards against that callback running on another thread.
    auto opened = nubo::platform::open_system_clipboard();
    if (!opened) return;
    clipboard_ = opened.value();
    clipboard_->on_change([this] {
      std::lock_guard lock(mutex_);
      steady_ = Clock::now();
      unix_ms_ = unix_ms();
      ++changes_;
    });
  }
  bool ok() const { return clipboard_ != nullptr; }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Waits for a change after `seen` and returns its times.
  bool wait_change(int seen, Clock::time_point& steady, int64_t& unix) {
    // Polls every 200 µs for up to 10 s. If several changes came after `seen`, the times returned
    // are those of the latest change, not the first.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (changes_ > seen) {
          steady = steady_;
          unix = unix_ms_;
          return true;
        }
      }
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

 private:
  std::shared_ptr<nubo::platform::Clipboard> clipboard_;
  std::mutex mutex_;
  Clock::time_point steady_;
  int64_t unix_ms_ = 0;
  int changes_ = 0;
};

// Shared by every phase in main, so file numbers keep growing across runs and the last few xclip
// processes stay alive from one phase into the next.
struct Copier {
  const XvfbSession& x;
  TempDir& dir;
  int n = 0;
  std::vector<std::unique_ptr<ChildProcess>> running;

  void copy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    const auto file = dir / ("copy-" + std::to_string(++n));
    // The bytes go through a file because xclip -i reads its input from a file. The -quiet flag
    // keeps xclip in the foreground, serving the selection.
    std::ofstream(file, std::ios::binary) << bytes;
    // Earlier xclips have lost the clipboard and ended; keep only the last few alive.
    if (running.size() > 4) running.erase(running.begin());
    running.push_back(x.start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t",
                               target, "-i", file.string()}));
  }
};

EnvChanges app_env(const XvfbSession& x, const TempDir& home) {
  // XDG_RUNTIME_DIR is given owner-only (0700) permissions, and each TempDir home isolates one
  // program's data, config and runtime files.
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  return {{"DISPLAY", x.display()},
          {"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home.path() / "data").string()},
          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
          {"XDG_RUNTIME_DIR", (home.path() / "run").string()}};
}

nubo::RgbaImage screenshot_like(uint32_t w, uint32_t h) {
  // Flat panels, a gradient and rows of "text" speckles: compresses like a desktop capture.
  nubo::RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t{w} * h * 4);
  // Uses a fixed seed, so every run produces the same pixels and the PNG sizes stay comparable.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t{y} * w + x) * 4];
      // The picture is tiled in 480 × 270 cells, and every third diagonal of cells is a light
      // panel. A 3840 × 2160 picture has 8 × 8 such cells.
      const bool panel = (x / 480 + y / 270) % 3 == 0;
      uint8_t r = panel ? 240 : static_cast<uint8_t>(x * 255 / w);
      uint8_t g = panel ? 240 : static_cast<uint8_t>(y * 255 / h);
      uint8_t b = panel ? 245 : 180;
      // Speckles appear only on panels, in 12-row bands every 24 rows and the first 500 of every
      // 600 columns. About a third of those pixels turn dark.
      if (panel && (y % 24) < 12 && (x % 600) < 500) {
        seed = seed * 1103515245 + 12345;
        if ((seed >> 16) % 3 == 0) r = g = b = 30;
      }
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return img;
}

nubo::RgbaImage photo_like(uint32_t w, uint32_t h) {
  // Gradients under strong grain: hardly compresses, like a camera's picture.
  nubo::RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t{w} * h * 4);
  uint32_t seed = 987654321;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t{y} * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525 + 1013904223;
        const int base = c == 0 ? int(x * 255 / w) : c == 1 ? int(y * 255 / h) : 128;
        // base plus the top byte of the generator can reach 510. The cast to uint8_t wraps that
        // value, which adds to the grain.
        p[c] = static_cast<uint8_t>(base + static_cast<int>(seed >> 24));
      }
      p[3] = 255;
    }
  }
  return img;
}

// `count` different PNGs of the picture (a program records each only once).
std::vector<std::string> png_variants(const nubo::RgbaImage& img, int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) {
    nubo::RgbaImage changed = img;
    // Writes i into the red byte of the first pixel, so each variant encodes to different bytes.
    // main uses first = 0 for Nubo and 100 for CopyQ, so neither program sees the other's
    // pictures.
    changed.rgba[0] = static_cast<uint8_t>(i);
    out.push_back(nubo::encode_png(changed).value());
  }
  return out;
}

// The pictures each program copies: a 4K screenshot and a 4K photo, as image/png.
struct Pictures {
  std::vector<std::string> screenshot, photo;
};

struct PictureTimes {
  std::vector<double> screenshot_ms, photo_ms;
};

struct Result {
  std::vector<double> latency_ms;
  // -1 stands for not measured. main prints ratios only when both figures are above 0.
  double cpu_per_copy_ms = -1;
  int captured_paced = 0;
  PictureTimes pictures;
};

// The paced round: copies at a steady pace, CPU time over the whole round divided by the
// copies, idle time included for both programs alike.
template <typename Count>
double paced_cpu(Copier& copier, const std::string& prefix, const std::vector<pid_t>& pids,
                 Count&& captured, int& got) {
  // Sums the CPU time of each root's tree. The callable `captured` may be a thread-fed counter or
  // a CopyQ item count.
  auto total = [&] {
    double sum = 0;
    for (pid_t p : pids) sum += cpu_ms(p);
    return sum;
  };
  const int before = captured();
  const double start = total();
  for (int i = 0; i < kCopies; ++i) {
    copier.copy(prefix + std::to_string(i) + " some words to copy");
    // 30 copies 600 ms apart, then a 1.5 s settle, gives a round of about 19.5 s. All of that time
    // is charged to the copies, so idle cost is included.
    std::this_thread::sleep_for(600ms);
  }
  std::this_thread::sleep_for(1500ms);
  const double used = total() - start;
  got = captured() - before;
  // The divisor is kCopies, not the number of captures, so a program that misses copies is not
  // charged more per copy.
  return used / kCopies;
}

// Waits until the program's processes (its web view's included) have settled: less than 20 ms
// of CPU over a second, or a minute has passed.
void wait_idle(pid_t root) {
  const auto deadline = Clock::now() + 60s;
  double before = cpu_ms(root);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(1s);
    const double now = cpu_ms(root);
    // Settled means under 20 ms of CPU over one second of wall time. Otherwise the sampling moves
    // on, and it gives up silently at the 60 s deadline.
    if (now - before < 20) return;
    before = now;
  }
}

struct DuringPicture {
  int recorded = 0;              // texts that became entries
  bool in_copy_order = true;     // the picture first, then the texts as copied
  double last_text_ms = -1;      // from the picture's copy to the last text's entry
};

// Starts the program and `nubo listen`, and copies until a capture comes out.
struct NuboRun {
  LineChild app;
  LineChild listen;
  bool ready = false;
  // app must be declared before listen: members are built in declaration order, and listen's
  // argument first waits up to 60 s for app's startup line. If app never starts, listen runs
  // /bin/false, whose output ends at once, so `ready` stays false.
  NuboRun(const EnvChanges& env, Copier& copier, bool windowed)
      : app(windowed ? std::vector<std::string>{nubo_binary(), "--autostart"}
                     : std::vector<std::string>{nubo_binary(), "--headless"},
            env),
        listen(wait_started(app) ? std::vector<std::string>{nubo_binary(), "listen"}
                                 : std::vector<std::string>{"/bin/false"},
               env) {
    // Makes up to 50 warm-up copies, allowing 1 s each. The first clipboard-updated line proves
    // that app and listen are both connected before any timing starts.
    for (int i = 0; i < 50 && !ready; ++i) {
      copier.copy("warm-up " + std::to_string(i));
      ready = listen.wait_line("clipboard-updated", Clock::now() + 1s);
    }
  }
  static bool wait_started(LineChild& app) {
    return app.wait_line("Nubo is running", Clock::now() + 60s);
  }
};

// Copy to clipboard-updated of each picture.
std::vector<double> nubo_pictures(Observer& observer, Copier& copier, LineChild& listen,
                                  const std::vector<std::string>& pngs) {
  std::vector<double> ms;
  // For each picture, t0 is the X server's new-owner event and t1 the read time of the image
  // event. Pictures that time out are left out, so the result may hold fewer than pngs.size()
  // samples.
  for (const std::string& png : pngs) {
    const int seen = observer.changes();
    copier.copy(png, "image/png");
    Clock::time_point t0, t1;
    int64_t unused;
    if (!observer.wait_change(seen, t0, unused)) continue;
    if (!listen.wait_line("\"content_type\":\"image\"", Clock::now() + 60s, nullptr, &t1)) {
      continue;
    }
    ms.push_back(ms_between(t0, t1));
  }
  return ms;
}

Result bench_nubo(const XvfbSession& x, Observer& observer, Copier& copier, TempDir& home,
                  const Pictures& pictures, DuringPicture* during) {
  Result r;
  const EnvChanges env = app_env(x, home);
  NuboRun run(env, copier, false);
  LineChild& app = run.app;
  LineChild& listen = run.listen;
  if (!run.ready) {
    std::printf("  no capture seen from nubo\n");
    return r;
  }

  // Each text is unique, and the exact JSON content is matched, so a late event from an earlier
  // copy cannot close this sample.
  for (int i = 0; i < kCopies; ++i) {
    const std::string text = "nubo latency " + std::to_string(i);
    const int seen = observer.changes();
    copier.copy(text);
    Clock::time_point t0, t1;
    int64_t unused;
    if (!observer.wait_change(seen, t0, unused)) continue;
    if (!listen.wait_line("\"content\":\"" + text + "\"", Clock::now() + 10s, nullptr, &t1)) {
      continue;
    }
    r.latency_ms.push_back(ms_between(t0, t1));
  }

  std::atomic<int> captured_lines{0};
  std::atomic<bool> stop{false};
  // While this thread runs, it is the only reader of `listen`. The main thread must not touch
  // `listen` until join, because LineChild's buffer is not locked.
  std::thread counter([&] {
    while (!stop) {
      if (listen.wait_line("\"content\":\"nubo paced ", Clock::now() + 200ms)) ++captured_lines;
    }
  });
  r.cpu_per_copy_ms = paced_cpu(
      copier, "nubo paced ", {app.pid()}, [&] { return captured_lines.load(); }, r.captured_paced);
  stop = true;
  counter.join();

  r.pictures.screenshot_ms = nubo_pictures(observer, copier, listen, pictures.screenshot);
  r.pictures.photo_ms = nubo_pictures(observer, copier, listen, pictures.photo);

  // A picture, then texts at a quick copying pace while it is being captured.
  {
    // Setting the first byte to 200 keeps this picture different from the variants made with 0..4
    // and 100..104, so Nubo records it as new.
    nubo::RgbaImage shifted = screenshot_like(3840, 2160);
    shifted.rgba[0] = 200;
    const std::string picture = nubo::encode_png(shifted).value();
    const int seen = observer.changes();
    copier.copy(picture, "image/png");
    Clock::time_point t0;
    int64_t unused;
    if (observer.wait_change(seen, t0, unused)) {
      for (int i = 0; i < kTextsDuringPicture; ++i) {
        std::this_thread::sleep_for(150ms);
        copier.copy("during picture " + std::to_string(i));
      }
      // -1: the picture; otherwise the text's number.
      std::vector<int> order;
      std::string line;
      Clock::time_point at;
      const auto deadline = Clock::now() + 60s;
      // Collects up to one image event and eight text events within 60 s. The order is stored with
      // -1 for the picture, so a correct order sorts as [-1, 0, 1, …, 7].
      while (order.size() < kTextsDuringPicture + 1 &&
             listen.wait_line("clipboard-updated", deadline, &line, &at)) {
        if (line.find("\"content_type\":\"image\"") != std::string::npos) {
          order.push_back(-1);
        } else if (size_t p = line.find("during picture "); p != std::string::npos) {
          // 15 is the length of "during picture ", so atoi reads the number that follows it.
          order.push_back(std::atoi(line.c_str() + p + 15));
          ++during->recorded;
          // Measured from the picture's ownership change to the read time of the newest text
          // event. Each later text overwrites this value.
          during->last_text_ms = ms_between(t0, at);
          if (order.back() == kTextsDuringPicture - 1) break;  // the last copy is in
        }
      }
      // Requires the picture first, ascending text numbers and no repeats. Dropped texts do not
      // break the order: [-1, 0, 2] passes, while [0, -1] or [-1, 1, 0] fail.
      during->in_copy_order = !order.empty() && order.front() == -1 &&
                              std::is_sorted(order.begin(), order.end()) &&
                              std::adjacent_find(order.begin(), order.end()) == order.end();
    }
  }
  return r;
}

// The paced round with the window: the page loaded in its web view, the window hidden.
Result bench_nubo_windowed(const XvfbSession& x, Copier& copier, TempDir& home) {
  Result r;
  const EnvChanges env = app_env(x, home);
  NuboRun run(env, copier, true);
  if (!run.ready) {
    std::printf("  no capture seen from nubo\n");
    return r;
  }
  // Waits for the web view's startup work to settle, so the paced round measures steady-state
  // cost.
  wait_idle(run.app.pid());
  std::atomic<int> captured_lines{0};
  std::atomic<bool> stop{false};
  std::thread counter([&] {
    while (!stop) {
      if (run.listen.wait_line("\"content\":\"windowed paced ", Clock::now() + 200ms)) {
        ++captured_lines;
      }
    }
  });
  r.cpu_per_copy_ms = paced_cpu(copier, "windowed paced ", {run.app.pid()},
                                [&] { return captured_lines.load(); }, r.captured_paced);
  stop = true;
  counter.join();
  return r;
}

Result bench_copyq(const XvfbSession& x, Observer& observer, Copier& copier, TempDir& home,
                   const Pictures& pictures) {
  Result r;
  const EnvChanges env = app_env(x, home);
  auto run = [&](const std::vector<std::string>& argv) {
    return nubo::testing::run_program(argv, env, 30s);
  };
  // The server is polled with `copyq count` up to 100 times at 100 ms intervals, about 10 s in
  // all. A zero exit code means the server is answering.
  LineChild server({"/usr/bin/copyq"}, env);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = run({"/usr/bin/copyq", "count"}).exit_code == 0;
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) {
    std::printf("  copyq did not start\n");
    return r;
  }
  auto count = [&] {
    auto c = run({"/usr/bin/copyq", "count"});
    // Returns -1 when the query fails, and the item count otherwise. paced_cpu takes the
    // difference between two of these counts.
    return c.exit_code == 0 ? std::atoi(c.out.c_str()) : -1;
  };

  // CopyQ's own script engine notes the moment its item count changes after a copy.
  auto timed_copy = [&](const std::string& bytes, const std::string& target) -> double {
    // A separate copyq eval process spins inside CopyQ until the item count changes, then prints
    // the wall-clock time in milliseconds. That time is compared with the observer's unix_ms, so
    // these latencies have whole-millisecond resolution.
    LineChild probe({"/usr/bin/copyq", "eval",
                     "var n = count(); while (count() == n) sleep(1); print('at ' + "
                     "String(Date.now()))"},
                    env);
    // If the copy landed before the probe read its first count, the probe would wait for the next
    // change instead and time out.
    std::this_thread::sleep_for(300ms);  // let the probe read the count first
    const int seen = observer.changes();
    copier.copy(bytes, target);
    Clock::time_point t0;
    int64_t t0_unix;
    if (!observer.wait_change(seen, t0, t0_unix)) return -1;
    std::string line;
    if (!probe.wait_line("at ", Clock::now() + 60s, &line)) return -1;
    const int64_t at = std::atoll(line.c_str() + line.find("at ") + 3);
    return static_cast<double>(at - t0_unix);
  };
  for (int i = 0; i < kCopies; ++i) {
    const double ms = timed_copy("copyq latency " + std::to_string(i), "UTF8_STRING");
    if (ms >= 0) r.latency_ms.push_back(ms);
  }

  std::vector<pid_t> pids = {server.pid()};
  // Only the server's process tree is charged. The `copyq count` calls come from this benchmark,
  // run under this process, and are not below the server.
  r.cpu_per_copy_ms = paced_cpu(copier, "copyq paced ", pids, count, r.captured_paced);

  for (const std::string& png : pictures.screenshot) {
    if (const double ms = timed_copy(png, "image/png"); ms >= 0) r.pictures.screenshot_ms.push_back(ms);
  }
  for (const std::string& png : pictures.photo) {
    if (const double ms = timed_copy(png, "image/png"); ms >= 0) r.pictures.photo_ms.push_back(ms);
  }
  // Asks the server to quit. LineChild's destructor then reaps it, or kills it if it is still
  // running.
  run({"/usr/bin/copyq", "exit"});
  return r;
}

void print_ratio(const char* what, const std::vector<double>& nubo, const std::vector<double>& peer,
                 double target) {
  const Stats a = stats(nubo), b = stats(peer);
  // A median of 0, meaning an empty sample set, prints nothing instead of a ratio.
  if (a.median <= 0 || b.median <= 0) return;
  std::printf("  %-34s %.3f (target <= %.2f: %s)\n", what, a.median / b.median, target,
              a.median / b.median <= target ? "met" : "NOT met");
}

}  // namespace

int main() {
  TempDir dir;
  XvfbSession x;
  if (!x.ready()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  Observer observer;
  if (!observer.ok()) {
    std::printf("cannot watch the clipboard\n");
    return 1;
  }
  // The Observer is opened before any copy is made, so its change counter has seen every owner
  // change that the phases compare against.
  Copier copier{x, dir, 0, {}};
  const bool with_copyq = std::filesystem::exists("/usr/bin/copyq");

  std::printf("Clipboard capture on Xvfb %s, %d text copies each; program %s\n\n",
              x.display().c_str(), kCopies, nubo_binary().c_str());

  const nubo::RgbaImage screenshot = screenshot_like(3840, 2160);
  const nubo::RgbaImage photo = photo_like(3840, 2160);
  // Nubo gets variants 0..4 of the screenshot and 0..2 of the photo. The printed PNG sizes come
  // from the first of each.
  const Pictures nubo_pngs{png_variants(screenshot, 0, kImageCopies),
                           png_variants(photo, 0, kPhotoCopies)};

  TempDir nubo_home;
  std::printf("nubo (--headless, events through `nubo listen`)\n");
  DuringPicture during;
  const Result nubo = bench_nubo(x, observer, copier, nubo_home, nubo_pngs, &during);
  print_stats("capture latency", nubo.latency_ms);
  std::printf("  %-34s %8.2f ms per copy (%d of %d captured)\n", "CPU time (paced round)",
              nubo.cpu_per_copy_ms, nubo.captured_paced, kCopies);

  std::printf("\nnubo with its window (hidden, page loaded; all its processes)\n");
  TempDir windowed_home;
  const Result windowed = bench_nubo_windowed(x, copier, windowed_home);
  std::printf("  %-34s %8.2f ms per copy (%d of %d captured)\n", "CPU time (paced round)",
              windowed.cpu_per_copy_ms, windowed.captured_paced, kCopies);

  std::printf("\ncopyq (peer, with its window hidden; all its processes)\n");
  Result copyq;
  if (with_copyq) {
    TempDir copyq_home;
    // Offsets of 100 give CopyQ pictures that Nubo has not recorded. Both programs run on the same
    // display, so the clipboard holds pictures from both.
    const Pictures copyq_pngs{png_variants(screenshot, 100, kImageCopies),
                              png_variants(photo, 100, kPhotoCopies)};
    copyq = bench_copyq(x, observer, copier, copyq_home, copyq_pngs);
    print_stats("capture latency", copyq.latency_ms);
    std::printf("  %-34s %8.2f ms per copy (%d of %d captured)\n", "CPU time (paced round)",
                copyq.cpu_per_copy_ms, copyq.captured_paced, kCopies);
    // p90 ratios use the same Stats. With kCopies samples each, that is the 27th value of 30.
    const Stats a = stats(nubo.latency_ms), b = stats(copyq.latency_ms);
    if (a.median > 0 && b.median > 0) {
      std::printf("\n  latency ratio nubo/copyq: median %.3f, p90 %.3f\n", a.median / b.median,
                  a.p90 / b.p90);
    }
    if (nubo.cpu_per_copy_ms > 0 && copyq.cpu_per_copy_ms > 0) {
      std::printf("  CPU ratio nubo/copyq, headless: %.3f\n", nubo.cpu_per_copy_ms / copyq.cpu_per_copy_ms);
    }
    if (windowed.cpu_per_copy_ms > 0 && copyq.cpu_per_copy_ms > 0) {
      const double ratio = windowed.cpu_per_copy_ms / copyq.cpu_per_copy_ms;
      std::printf("  CPU ratio nubo/copyq, windowed: %.3f (target <= 0.10: %s)\n", ratio,
                  ratio <= 0.10 ? "met" : "NOT met");
    }
  } else {
    std::printf("  not installed (Debian package copyq): peer skipped\n");
  }

  std::printf("\n3840x2160 screenshot copied as image/png (%.1f MB PNG), copy to event out\n",
              nubo_pngs.screenshot.front().size() / 1e6);
  print_stats("nubo", nubo.pictures.screenshot_ms);
  if (with_copyq) {
    print_stats("copyq (item count changed)", copyq.pictures.screenshot_ms);
    print_ratio("ratio nubo/copyq", nubo.pictures.screenshot_ms, copyq.pictures.screenshot_ms, 0.25);
  }
  std::printf("\n3840x2160 photo copied as image/png (%.1f MB PNG), copy to event out\n",
              nubo_pngs.photo.front().size() / 1e6);
  print_stats("nubo", nubo.pictures.photo_ms);
  if (with_copyq) {
    print_stats("copyq (item count changed)", copyq.pictures.photo_ms);
    print_ratio("ratio nubo/copyq", nubo.pictures.photo_ms, copyq.pictures.photo_ms, 0.5);
  }

  std::printf("\nthe codec alone on the screenshot\n");
  std::vector<double> encode_ms;
  // Three runs of encode and decode on the unchanged screenshot separate codec time from capture
  // overhead in the figures above.
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    auto png = nubo::encode_png(screenshot);
    encode_ms.push_back(ms_between(t0, Clock::now()));
  }
  print_stats("PNG encode alone", encode_ms);
  std::vector<double> decode_ms;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    auto back = nubo::decode_image(nubo_pngs.screenshot.front());
    decode_ms.push_back(ms_between(t0, Clock::now()));
  }
  print_stats("PNG decode alone", decode_ms);
  std::printf("  %-34s %d of %d recorded%s; last one %.0f ms after the picture\n",
              "texts copied every 150 ms during it", during.recorded, kTextsDuringPicture,
              during.in_copy_order ? ", in copy order after the picture" : ", NOT in copy order",
              during.last_text_ms);
  return 0;
}
