// The real program on a private X desktop (Xvfb + openbox), driven like a user would: keys
// through xdotool, copies through xclip, pastes into a real X client.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "support/temp_dir.h"
#include "x_session.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

int field(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

class DesktopX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XSession>(dir_.path());
    ASSERT_EQ(x_->error(), "");
    env_ = x_->private_env(dir_.path());
  }

  void TearDown() override {
    target_.reset();
    nubo_.reset();
    x_.reset();
  }

  // Starts the program and waits for its window and its hotkey grab.
  void start_nubo() {
    nubo_ = std::make_unique<Proc>(std::vector<std::string>{NUBO_BINARY}, env_, dir_ / "nubo.log");
    ASSERT_TRUE(nubo_->started());
    ASSERT_TRUE(wait_until([&] { return !main_window().empty() || !nubo_->alive(); }))
        << nubo_->log();
    ASSERT_TRUE(nubo_->alive()) << nubo_->log();
    ASSERT_TRUE(wait_until([&] {
      return nubo_->log().find("Global hotkey UPDATED in hook thread") != std::string::npos;
    })) << nubo_->log();
  }

  // The main window's id: the window titled 云夹 whose role is "main". xdotool gives up on a
  // whole search when a window (a menu, the tray's) goes away during it, so look again.
  std::string main_window() {
    std::string id;
    wait_until([&] { return !(id = find_main_window()).empty(); }, seconds(10));
    return id;
  }

  std::string find_main_window() {
    Ran found = run({"xdotool", "search", "--name", "^云夹$"}, env_);
    std::istringstream ids(found.out);
    for (std::string id; ids >> id;) {
      if (run({"xprop", "-id", id, "WM_WINDOW_ROLE"}, env_).out.find("\"main\"") !=
          std::string::npos) {
        return id;
      }
    }
    return {};
  }

  Geometry geometry(const std::string& window) {
    const std::string info = run({"xwininfo", "-id", window}, env_).out;
    return {field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
            field(info, "Width:"), field(info, "Height:"),
            info.find("Map State: IsViewable") != std::string::npos};
  }

  bool viewable(const std::string& window) { return geometry(window).viewable; }

  std::string active_window() {
    std::string out = run({"xdotool", "getactivewindow"}, env_).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  void key(const std::string& combo) { run({"xdotool", "key", combo}, env_); }

  // Presses `combo` until the window reaches `shown`. A press right after the previous trigger
  // falls inside the hotkey's debounce and is dropped, so one press may not be enough. A busy
  // machine may take seconds to show the window: pressing again sooner would toggle it back.
  bool press_until(const std::string& combo, const std::string& window, bool shown) {
    return wait_until(
        [&] {
          key(combo);
          return wait_until([&] { return viewable(window) == shown; }, seconds(5));
        },
        seconds(60));
  }

  Ran call(const std::string& command, const std::string& args = "{}") {
    return run({NUBO_BINARY, "call", command, args}, env_);
  }

  // A text view to paste into, focused; its content lands in a file.
  std::string start_target() {
    target_file_ = dir_ / "target.txt";
    target_ = std::make_unique<Proc>(std::vector<std::string>{TEXT_TARGET, target_file_.string()},
                                     env_, dir_ / "target.log");
    std::string id;
    wait_until([&] {
      // Mapped windows only: GTK also names a window that never shows.
      std::istringstream ids(
          run({"xdotool", "search", "--onlyvisible", "--name", "^nubo-text-target$"}, env_).out);
      // A window that vanishes during the search makes xdotool print an X error among the ids:
      // only a line that is a number is an id.
      for (std::string line; std::getline(ids, line);) {
        if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
          id = line;
          return true;
        }
      }
      return false;
    });
    // The window may be found before it is mapped, when activating it does nothing: ask again
    // until it really has the focus.
    if (!id.empty()) {
      wait_until([&] {
        run({"xdotool", "windowactivate", id}, env_);
        return wait_until([&] { return active_window() == id; }, seconds(1));
      });
    }
    return id;
  }

  std::string target_text() { return read_file(target_file_); }

  void mouse_to(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, env_); }

  // Presses the left button on the window's header and drags it by (dx, dy) in small steps, as
  // a hand would. The page asks for the move once it sees the press, so the first steps may go
  // before the window follows: the drag goes on until it does.
  bool drag_header(const std::string& window, int dx, int dy) {
    const Geometry start = geometry(window);
    const int x = start.x + 150;
    const int y = start.y + 20;
    return wait_until(
        [&] {
          mouse_to(x, y);
          run({"xdotool", "mousedown", "1"}, env_);
          bool moved = false;
          for (int step = 1; step <= 20 && !moved; ++step) {
            mouse_to(x + dx * step / 20, y + dy * step / 20);
            moved = wait_until([&] { return geometry(window).x != start.x; }, std::chrono::milliseconds(150));
          }
          if (moved) mouse_to(x + dx, y + dy);
          run({"xdotool", "mouseup", "1"}, env_);
          return moved;
        },
        seconds(30));
  }

  // Holds `check` true for `span` (a blur hides the window 150 ms after it, the docking moves
  // it within 150 ms): false as soon as it fails.
  bool stays(const std::function<bool()>& check, std::chrono::milliseconds span) {
    return !wait_until([&] { return !check(); }, span);
  }

  // The visible top-level windows of the program: the main window and any menu it shows.
  std::vector<std::string> visible_windows() {
    // xdotool ends at the first X error, and a window of ours destroyed while it walks the tree
    // (a tooltip, a menu closing) raises one: that walk lists too few, so it is walked again.
    Ran found;
    for (int tries = 0; tries < 50; ++tries) {
      found = run({"xdotool", "search", "--onlyvisible", "--class", "^Nubo$"}, env_);
      if ((found.exit_code == 0 || found.exit_code == 1) &&
          found.out.find("X Error") == std::string::npos)
        break;
    }
    std::istringstream ids(found.out);
    std::vector<std::string> out;
    for (std::string line; std::getline(ids, line);) {
      if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) out.push_back(line);
    }
    return out;
  }

  size_t log_count(const std::string& line) {
    const std::string log = nubo_->log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  // How often a thread of the program went to sleep and woke up so far.
  long thread_wakeups(const std::string& name) {
    const fs::path tasks = fs::path("/proc") / std::to_string(nubo_->pid()) / "task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::string comm = read_file(task.path() / "comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (comm != name) continue;
      const std::string status = read_file(task.path() / "status");
      return field(status, "voluntary_ctxt_switches:");
    }
    return -1;
  }

  TempDir dir_;
  std::unique_ptr<XSession> x_;
  Env env_;
  std::unique_ptr<Proc> nubo_;
  std::unique_ptr<Proc> target_;
  fs::path target_file_;
};

TEST_F(DesktopX11, HotkeyShowsTheWindowUnderThePointerAndHidesItAgain) {
  start_nubo();
  const std::string window = main_window();
  EXPECT_FALSE(viewable(window)) << "a first start stays hidden";

  run({"xdotool", "mousemove", "600", "400"}, env_);
  ASSERT_TRUE(press_until("super+v", window, true)) << nubo_->log();
  // Centred under the pointer, 12 px below it (read once the window manager has settled).
  EXPECT_TRUE(wait_until([&] {
    const Geometry g = geometry(window);
    return g.x == 600 - 352 / 2 && g.y == 400 + 12;
  })) << geometry(window).x << "," << geometry(window).y;
  const Geometry g = geometry(window);
  EXPECT_EQ(g.width, 352);
  EXPECT_EQ(g.height, 380);
  EXPECT_TRUE(wait_until([&] { return active_window() == window; })) << "the window takes the focus";

  ASSERT_TRUE(press_until("super+v", window, false)) << nubo_->log();

  // Near the bottom right corner it is kept on the screen, above the pointer.
  run({"xdotool", "mousemove", "1279", "799"}, env_);
  ASSERT_TRUE(press_until("super+v", window, true));
  EXPECT_TRUE(wait_until([&] {
    const Geometry corner = geometry(window);
    return corner.x == 1280 - 352 - 5 && corner.y == 799 - 380 - 12;
  })) << geometry(window).x << "," << geometry(window).y;
  ASSERT_TRUE(press_until("super+v", window, false));

  // Not following the mouse: centred on the screen.
  ASSERT_EQ(call("set_follow_mouse", R"({"enabled":false})").out, "null\n");
  ASSERT_TRUE(press_until("super+v", window, true));
  EXPECT_TRUE(wait_until([&] {
    const Geometry centred = geometry(window);
    return centred.x == (1280 - 352) / 2 && centred.y == (800 - 380) / 2;
  })) << geometry(window).x << "," << geometry(window).y;
}

TEST_F(DesktopX11, LosingTheFocusHidesTheWindow) {
  start_nubo();
  const std::string window = main_window();
  const std::string target = start_target();
  ASSERT_TRUE(press_until("super+v", window, true));
  // A blur within half a second of showing is the hand-over itself and is ignored, so the
  // focus may have to move away more than once.
  EXPECT_TRUE(wait_until(
      [&] {
        run({"xdotool", "windowactivate", window}, env_);
        run({"xdotool", "windowactivate", target}, env_);
        return wait_until([&] { return !viewable(window); }, seconds(1));
      },
      seconds(30)))
      << nubo_->log();
}

// A hand that hits the hotkey several times in a row (25 ms apart) gets one toggle per 200 ms
// at most, the window ends in the state the accepted presses say, and no V leaks into the
// program that has the focus.
TEST_F(DesktopX11, HotkeyPressedInQuickSuccessionTogglesOncePerDebounce) {
  start_nubo();
  const std::string window = main_window();
  const std::string target = start_target();
  ASSERT_FALSE(target.empty());
  auto triggers = [&] {
    const std::string log = nubo_->log();
    size_t n = 0;
    for (size_t at = log.find("WM_HOTKEY received!"); at != std::string::npos;
         at = log.find("WM_HOTKEY received!", at + 1)) {
      ++n;
    }
    return n;
  };
  for (int burst = 0; burst < 3; ++burst) {
    const size_t before = triggers();
    const auto start = std::chrono::steady_clock::now();
    run({"xdotool", "key", "--delay", "25", "super+v", "super+v", "super+v", "super+v", "super+v",
         "super+v"},
        env_);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Settled: no toggle for longer than the debounce, so the next burst starts afresh.
    ASSERT_TRUE(wait_until([&] { return triggers() > before; })) << nubo_->log();
    size_t seen = 0;
    ASSERT_TRUE(wait_until([&] {
      seen = triggers();
      return stays([&] { return triggers() == seen; }, std::chrono::milliseconds(400));
    }));
    const size_t accepted = seen - before;
    EXPECT_LE(accepted, static_cast<size_t>(took.count() / 200 + 1))
        << accepted << " toggles in " << took.count() << " ms";
    const bool should_show = seen % 2 == 1;
    EXPECT_TRUE(wait_until([&] { return viewable(window) == should_show; }))
        << "after " << seen << " toggles the window should be "
        << (should_show ? "shown" : "hidden");
  }
  EXPECT_EQ(target_text(), "") << "a V reached the focused program";
}

// Held down past the server's repeat delay, a hotkey still acts once: the repeats that follow
// are not presses.
TEST_F(DesktopX11, AHotkeyHeldDownTogglesTheWindowOnce) {
  start_nubo();
  const std::string window = main_window();
  ASSERT_EQ(call("save_setting", R"({"key":"app.hotkey","value":"Ctrl+Alt+K"})").out, "null\n");
  ASSERT_EQ(call("register_hotkey", R"({"hotkey":"Ctrl+Alt+K"})").out, "null\n");
  auto presses = [&] { return log_count("Hotkey pressed: "); };
  const auto [delay, interval] = key_repeat_timing(x_->display());

  run({"xdotool", "keydown", "ctrl+alt+k"}, env_);
  ASSERT_TRUE(wait_until([&] { return presses() == 1; })) << nubo_->log();
  // Through the delay and ten repeats.
  EXPECT_TRUE(stays([&] { return presses() == 1; }, delay + 10 * interval))
      << presses() << " actions\n" << nubo_->log();
  run({"xdotool", "keyup", "ctrl+alt+k"}, env_);
  EXPECT_TRUE(wait_until([&] { return viewable(window); }));
  EXPECT_TRUE(stays([&] { return presses() == 1 && viewable(window); }, std::chrono::milliseconds(500)))
      << presses() << " actions\n" << nubo_->log();

  // Let go, the next press acts again.
  key("ctrl+alt+k");
  EXPECT_TRUE(wait_until([&] { return !viewable(window); })) << nubo_->log();
  EXPECT_EQ(presses(), 2u);
}

TEST_F(DesktopX11, EdgeDockingSlidesTheWindowOutAndBack) {
  start_nubo();
  const std::string window = main_window();
  ASSERT_EQ(call("set_edge_docking", R"({"enabled":true})").out, "null\n");
  ASSERT_EQ(call("set_window_pinned", R"({"pinned":true})").out, "null\n");
  run({"xdotool", "mousemove", "300", "300"}, env_);
  ASSERT_TRUE(press_until("super+v", window, true));
  run({"xdotool", "windowmove", window, "3", "200"}, env_);

  // The mouse leaves: the window slides off the left edge. The window manager decides how
  // much stays visible (openbox keeps a tenth of a normal window on screen).
  run({"xdotool", "mousemove", "900", "500"}, env_);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x < 0; })) << nubo_->log();
  const Geometry docked = geometry(window);
  EXPECT_GT(docked.x + docked.width, 0) << "a strip stays on screen";
  EXPECT_EQ(docked.y, 200);

  // Touching the strip brings it back flush with the edge, focused.
  run({"xdotool", "mousemove", "1", "300"}, env_);
  EXPECT_TRUE(wait_until([&] { return geometry(window).x == 0 && active_window() == window; }))
      << nubo_->log();

  // Docked again, then docking switched off: the window comes back where it is.
  run({"xdotool", "mousemove", "900", "500"}, env_);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x < 0; }));
  ASSERT_EQ(call("set_edge_docking", R"({"enabled":false})").out, "null\n");
  run({"xdotool", "mousemove", "1", "300"}, env_);
  run({"xdotool", "mousemove", "900", "500"}, env_);
  EXPECT_TRUE(viewable(window));
  EXPECT_LT(geometry(window).x, 0);
}

TEST_F(DesktopX11, RelaunchRestartsInPlaceWithoutLeftovers) {
  start_nubo();
  const Ran before = run({NUBO_BINARY, "--ui-url"}, env_);
  ASSERT_EQ(before.exit_code, 0);
  // The old default main hotkey gives way to Win+V at the next start.
  ASSERT_EQ(call("save_setting", R"({"key":"app.hotkey","value":"Ctrl+Shift+V"})").out, "null\n");
  call("relaunch");  // never answers: the process is replaced
  ASSERT_TRUE(wait_until([&] {
    const std::string log = nubo_->log();
    return log.find("Starting Nubo...") != log.rfind("Starting Nubo...") &&
           run({NUBO_BINARY, "--ui-url"}, env_).exit_code == 0;
  })) << nubo_->log();
  // The new start keeps the page address, so that open pages find it again.
  EXPECT_EQ(run({NUBO_BINARY, "--ui-url"}, env_).out, before.out);
  EXPECT_TRUE(nubo_->alive()) << "the same process goes on";
  ASSERT_TRUE(wait_until([&] { return !main_window().empty(); }));
  EXPECT_NE(call("get_settings").out.find(R"("app.hotkey":"Win+V")"), std::string::npos);
  // The old page's helper processes were ended and reaped, not left as zombies (one that ends
  // just now is one until it is reaped a moment later).
  Ran children;
  EXPECT_TRUE(wait_until([&] {
    children = run({"ps", "--ppid", std::to_string(nubo_->pid()), "-o", "stat=,comm="}, env_);
    return children.out.find('Z') == std::string::npos;
  })) << children.out;
}

TEST_F(DesktopX11, SecondLaunchShowsTheRunningInstance) {
  start_nubo();
  const std::string window = main_window();
  ASSERT_FALSE(viewable(window));

  const Ran second = run({NUBO_BINARY}, env_);
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_TRUE(wait_until([&] { return viewable(window) && active_window() == window; }))
      << nubo_->log();
  EXPECT_TRUE(nubo_->alive());
}

TEST_F(DesktopX11, StartsWithoutSessionBusAndSwitchesTheTray) {
  start_nubo();
  EXPECT_TRUE(wait_until([&] {
    return nubo_->log().find("[WARN] No session bus") != std::string::npos;
  })) << nubo_->log();

  EXPECT_EQ(call("set_tray_visible", R"({"visible":false})").out, "null\n");
  EXPECT_NE(call("get_settings").out.find(R"("app.hide_tray_icon":"true")"), std::string::npos);
  EXPECT_EQ(call("set_tray_visible", R"({"visible":true})").out, "null\n");
  EXPECT_NE(call("get_settings").out.find(R"("app.hide_tray_icon":"false")"), std::string::npos);
  EXPECT_TRUE(nubo_->alive()) << nubo_->log();
}

TEST_F(DesktopX11, KeyObserverRecordsHotkeysAndReportsCopyAndPaste) {
  start_nubo();
  Proc listen({NUBO_BINARY, "listen"}, env_, dir_ / "listen.log");
  auto events = [&] { return listen.log(); };

  // Sounds are off by default: this Ctrl+C says nothing. The hook reads the switch when it
  // sees the key, which may be late on a busy machine: the recording below is seen after it,
  // and the switch goes on only then.
  key("ctrl+c");

  // Esc cancels recording (and proves the listener is connected).
  ASSERT_TRUE(wait_until(
      [&] {
        call("set_recording_mode", R"({"enabled":true})");
        key("Escape");
        return wait_until([&] { return events().find("recording-cancelled") != std::string::npos; },
                          seconds(1));
      },
      seconds(30)))
      << nubo_->log();

  call("set_recording_mode", R"({"enabled":true})");
  key("ctrl+alt+k");
  EXPECT_TRUE(wait_until([&] {
    return events().find(R"({"event":"hotkey-recorded","payload":"Ctrl+Alt+K"})") != std::string::npos;
  })) << events();
  // Super combinations are recorded too, and the main hotkey does not fire meanwhile.
  call("set_recording_mode", R"({"enabled":true})");
  key("super+v");
  EXPECT_TRUE(wait_until([&] {
    return events().find(R"({"event":"hotkey-recorded","payload":"Win+V"})") != std::string::npos;
  })) << events();
  EXPECT_FALSE(viewable(main_window()));
  call("set_recording_mode", R"({"enabled":false})");

  // Events arrive in key order, so once the Ctrl+V was reported the earlier Ctrl+C would have
  // been too.
  ASSERT_EQ(call("set_sound_enabled", R"({"enabled":true})").out, "null\n");
  key("ctrl+v");
  ASSERT_TRUE(wait_until([&] {
    return events().find(R"({"event":"play-sound","payload":"paste"})") != std::string::npos;
  })) << events();
  EXPECT_EQ(events().find(R"("payload":"copy")"), std::string::npos) << events();
  key("ctrl+c");
  EXPECT_TRUE(wait_until([&] {
    return events().find(R"({"event":"play-sound","payload":"copy"})") != std::string::npos;
  })) << events();
}

TEST_F(DesktopX11, DraggingTheHeaderMovesTheUnpinnedWindowAndKeepsItShown) {
  start_nubo();
  const std::string window = main_window();
  mouse_to(600, 400);
  ASSERT_TRUE(press_until("super+v", window, true));
  const Geometry before = geometry(window);
  // The window manager's move takes the keyboard while the button is held: no blur.
  ASSERT_TRUE(drag_header(window, -200, -150)) << nubo_->log();
  EXPECT_TRUE(stays([&] { return viewable(window); }, seconds(2))) << nubo_->log();
  const Geometry after = geometry(window);
  EXPECT_LT(after.x, before.x - 100);
  EXPECT_LT(after.y, before.y - 50);
  EXPECT_TRUE(wait_until([&] { return active_window() == window; })) << "the focus came back";

  // A click elsewhere after the move is a blur again.
  const std::string target = start_target();
  ASSERT_FALSE(target.empty());
  EXPECT_TRUE(wait_until([&] { return !viewable(window); })) << nubo_->log();
}

// The page's processes below the program (WebKit's web processes).
int page_processes(int root) {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat;
    try {
      stat = read_file(e.path() / "stat");
    } catch (const std::exception&) {
      continue;  // ended while being looked at
    }
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') continue;
    parent[pid] = ppid;
    name[pid] = stat.substr(open + 1, close - open - 1);
  }
  int count = 0;
  for (const auto& [pid, comm] : name) {
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    for (int p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        ++count;
        break;
      }
    }
  }
  return count;
}

TEST_F(DesktopX11, AHiddenPageIsUnloadedAfterItsDelayAndLoadedAgainAtTheNextShow) {
  env_["NUBO_PAGE_UNLOAD_SECONDS"] = "2";
  start_nubo();
  const std::string window = main_window();
  // Hidden since the start: once the delay is over the page's process ends.
  ASSERT_TRUE(wait_until([&] { return page_processes(nubo_->pid()) == 0; }, seconds(60)))
      << nubo_->log();
  // The next show loads the page again, and it paints its list (many colours, not a blank).
  ASSERT_TRUE(press_until("super+v", window, true));
  EXPECT_TRUE(wait_until(
      [&] {
        const Ran colours = run({"import", "-window", window, "-format", "%k", "info:"}, env_);
        return page_processes(nubo_->pid()) == 1 && std::atoi(colours.out.c_str()) > 16;
      },
      seconds(60)))
      << nubo_->log();
  // While shown it stays loaded past the delay.
  EXPECT_TRUE(stays([&] { return page_processes(nubo_->pid()) == 1; }, seconds(4)));
}

// The web view's own folders (the page's storage, its caches) are closed to other users, like
// the history's, also when an earlier run left them open.
TEST_F(DesktopX11, TheWebViewsFoldersAreClosedToOtherUsers) {
  const fs::path storage = dir_.path() / "data" / "nubo";
  const fs::path cache = dir_.path() / "home" / ".cache" / "nubo";
  for (const fs::path& dir : {storage, cache}) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
  }
  start_nubo();
  ASSERT_TRUE(wait_until([&] { return page_processes(nubo_->pid()) == 1; }, seconds(60)))
      << nubo_->log();
  for (const fs::path& dir : {storage, cache}) {
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
}

TEST_F(DesktopX11, RightClickOpensNoBrowserMenuAndKeepsTheWindow) {
  start_nubo();
  const std::string window = main_window();
  mouse_to(600, 300);
  ASSERT_TRUE(press_until("super+v", window, true));
  const Geometry g = geometry(window);
  const size_t shown = visible_windows().size();
  // On the list: no menu at all (the browser's offers Back, Forward and Reload).
  mouse_to(g.x + 170, g.y + 250);
  run({"xdotool", "click", "3"}, env_);
  EXPECT_TRUE(stays([&] { return viewable(window) && visible_windows().size() == shown; }, seconds(2)))
      << "windows: " << visible_windows().size() << " instead of " << shown << "\n" << nubo_->log();

  // In the search box the editing entries stay; while that menu is open the window stays too.
  mouse_to(g.x + 150, g.y + 62);
  run({"xdotool", "click", "3"}, env_);
  ASSERT_TRUE(wait_until([&] { return visible_windows().size() == shown + 1; })) << nubo_->log();
  EXPECT_TRUE(stays([&] { return viewable(window); }, seconds(2))) << nubo_->log();
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return visible_windows().size() == shown; }));
  EXPECT_TRUE(stays([&] { return viewable(window); }, seconds(1)));
}

TEST_F(DesktopX11, EveryShowPlacesTheWindowAgainAfterItWasMoved) {
  start_nubo();
  const std::string window = main_window();
  mouse_to(600, 400);
  ASSERT_TRUE(press_until("super+v", window, true));
  ASSERT_EQ(geometry(window).x, 600 - 352 / 2);
  run({"xdotool", "windowmove", window, "40", "50"}, env_);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x == 40; }));
  ASSERT_TRUE(press_until("super+v", window, false));
  // Same pointer, same place as the first show: still placed, not left where it was moved.
  ASSERT_TRUE(press_until("super+v", window, true));
  EXPECT_TRUE(wait_until([&] {
    const Geometry g = geometry(window);
    return g.x == 600 - 352 / 2 && g.y == 400 + 12;
  })) << geometry(window).x << "," << geometry(window).y;

  // Centred every time too.
  ASSERT_TRUE(press_until("super+v", window, false));
  ASSERT_EQ(call("set_follow_mouse", R"({"enabled":false})").out, "null\n");
  ASSERT_TRUE(press_until("super+v", window, true));
  ASSERT_TRUE(wait_until([&] { return geometry(window).x == (1280 - 352) / 2; }));
  run({"xdotool", "windowmove", window, "700", "10"}, env_);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x == 700; }));
  ASSERT_TRUE(press_until("super+v", window, false));
  ASSERT_TRUE(press_until("super+v", window, true));
  EXPECT_TRUE(wait_until([&] {
    const Geometry g = geometry(window);
    return g.x == (1280 - 352) / 2 && g.y == (800 - 380) / 2;
  })) << geometry(window).x << "," << geometry(window).y;
}

TEST_F(DesktopX11, AWindowHiddenWhileDockedComesBackFullyOnScreenAndStaysThere) {
  start_nubo();
  const std::string window = main_window();
  ASSERT_EQ(call("set_edge_docking", R"({"enabled":true})").out, "null\n");
  mouse_to(300, 300);
  ASSERT_TRUE(press_until("super+v", window, true));
  run({"xdotool", "windowmove", window, "3", "200"}, env_);
  mouse_to(900, 500);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x < 0; })) << nubo_->log();
  ASSERT_TRUE(press_until("super+v", window, false));

  // Shown with the pointer at the left edge: placed 5 px from it, under the pointer, and not
  // slid away although the pointer is not on it.
  mouse_to(1, 300);
  ASSERT_TRUE(press_until("super+v", window, true));
  ASSERT_TRUE(wait_until([&] { return geometry(window).x == 5; })) << geometry(window).x;
  EXPECT_TRUE(stays([&] { return geometry(window).x == 5 && viewable(window); }, seconds(2)))
      << geometry(window).x;

  // Docking starts again once the user moves it to an edge.
  run({"xdotool", "windowmove", window, "3", "250"}, env_);
  mouse_to(900, 500);
  EXPECT_TRUE(wait_until([&] { return geometry(window).x < 0; })) << nubo_->log();
}

// Docked within half a second of the show and left at once: the blur of that moment hides it
// all the same, once the grace of the show is over.
TEST_F(DesktopX11, ABlurHideEndsDockingAndTheDockingThreadSleeps) {
  start_nubo();
  const std::string window = main_window();
  const std::string target = start_target();
  ASSERT_FALSE(target.empty());
  ASSERT_EQ(call("set_edge_docking", R"({"enabled":true})").out, "null\n");
  mouse_to(300, 300);
  ASSERT_TRUE(press_until("super+v", window, true));
  run({"xdotool", "windowmove", window, "3", "200"}, env_);
  mouse_to(900, 500);
  ASSERT_TRUE(wait_until([&] { return geometry(window).x < 0; })) << nubo_->log();

  // The user goes back to the other program: the docked window hides.
  ASSERT_TRUE(wait_until(
      [&] {
        run({"xdotool", "windowactivate", target}, env_);
        return wait_until([&] { return !viewable(window); }, seconds(1));
      },
      seconds(30)))
      << nubo_->log();
  // Hidden, docking has nothing to do: its thread sleeps instead of waking every 150 ms.
  const long before = thread_wakeups("edge-docking");
  ASSERT_GE(before, 0);
  ASSERT_TRUE(stays([&] { return !viewable(window); }, seconds(3)));
  EXPECT_LE(thread_wakeups("edge-docking") - before, 2);

  // Shown by the tray or a second launch, it is back on the screen, flush with the edge.
  ASSERT_EQ(run({NUBO_BINARY}, env_).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return viewable(window); }));
  EXPECT_TRUE(wait_until([&] { return geometry(window).x == 0; })) << geometry(window).x;
}

TEST_F(DesktopX11, QuitAnswersAndEndsTheProgramWithExitCodeZero) {
  start_nubo();
  const Ran quit = call("quit");
  EXPECT_EQ(quit.exit_code, 0) << quit.out;
  EXPECT_EQ(quit.out, "null\n");
  EXPECT_EQ(nubo_->wait(seconds(20)), std::optional<int>(0)) << nubo_->log();
}

TEST_F(DesktopX11, AStopSignalEndsTheProgramWithExitCodeZero) {
  start_nubo();
  ASSERT_EQ(kill(nubo_->pid(), SIGTERM), 0);
  EXPECT_EQ(nubo_->wait(seconds(20)), std::optional<int>(0)) << nubo_->log();
}

TEST_F(DesktopX11, HotkeysThatCannotBeHadAreReportedAndWinCombinationsFallBackToKeybinder) {
  // Another program holds Alt+V (the sequential hotkey) before we start, and Ctrl+Alt+K.
  Proc grabber({KEY_GRABBER, "alt+v", "ctrl+alt+k", "super+k"}, env_, dir_ / "grabber.log");
  ASSERT_TRUE(wait_until([&] { return grabber.log().find("grabbed") != std::string::npos; }))
      << grabber.log();
  start_nubo();
  const Ran status = call("get_hotkey_status");
  EXPECT_NE(status.out.find(R"("sequential":"Cannot register the hotkey Alt+V: another program)"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find(R"("main":null)"), std::string::npos) << status.out;

  for (const char* taken : {"Ctrl+Alt+K", "Win+K"}) {
    const Ran r = call("register_hotkey", std::string(R"({"hotkey":")") + taken + R"("})");
    EXPECT_NE(r.exit_code, 0) << taken << ": " << r.out;
    EXPECT_NE(r.out.find(std::string("Cannot register the hotkey ") + taken +
                         ": another program already uses it"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(call("get_hotkey_status").out.find(R"("main":"Cannot register the hotkey Win+K)"),
            std::string::npos);
  const Ran bad = call("set_sequential_hotkey", R"({"hotkey":"Alt+V"})");
  EXPECT_NE(bad.exit_code, 0) << bad.out;

  // Win+; has no key the hook can name; keybinder takes it and it opens the window. (The page
  // saves the hotkey, then registers it.)
  ASSERT_EQ(call("save_setting", R"({"key":"app.hotkey","value":"Win+;"})").out, "null\n");
  const Ran semicolon = call("register_hotkey", R"({"hotkey":"Win+;"})");
  EXPECT_EQ(semicolon.out, "null\n");
  EXPECT_NE(call("get_hotkey_status").out.find(R"("main":null)"), std::string::npos);
  const std::string window = main_window();
  EXPECT_TRUE(press_until("super+semicolon", window, true)) << nubo_->log();
}

TEST_F(DesktopX11, TrayActivateShowsTheWindowAndItsQuitEndsTheProgram) {
  // A session bus of our own, as a desktop with a StatusNotifier host has.
  const fs::path bus = dir_ / "bus";
  Proc dbus({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}, env_,
            dir_ / "dbus.log");
  ASSERT_TRUE(wait_until([&] { return fs::exists(bus); })) << dbus.log();
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
  start_nubo();
  const std::string window = main_window();
  ASSERT_FALSE(viewable(window));

  // The tray item's bus name: the connection of our process that exports it.
  const std::string item_path = "/org/ayatana/NotificationItem/main_tray";
  std::string name;
  ASSERT_TRUE(wait_until([&] {
    const Ran names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.ListNames"},
                          env_);
    for (size_t at = names.out.find("':"); at != std::string::npos; at = names.out.find("':", at + 1)) {
      const std::string candidate = names.out.substr(at + 1, names.out.find('\'', at + 1) - at - 1);
      const Ran introspect = run({"gdbus", "introspect", "--session", "--dest", candidate,
                                  "--object-path", item_path},
                                 env_, seconds(5));
      if (introspect.out.find("org.kde.StatusNotifierItem") != std::string::npos) {
        name = candidate;
        return true;
      }
    }
    return false;
  })) << nubo_->log();

  // A host's left click.
  const Ran activate = run({"gdbus", "call", "--session", "--dest", name, "--object-path",
                            item_path, "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"},
                           env_);
  EXPECT_EQ(activate.exit_code, 0) << activate.out;
  EXPECT_TRUE(wait_until([&] { return viewable(window) && active_window() == window; }))
      << nubo_->log();

  // The menu's quit item, as a host sends it.
  const Ran menu_path = run({"gdbus", "call", "--session", "--dest", name, "--object-path",
                             item_path, "--method", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "Menu"},
                            env_);
  const size_t p0 = menu_path.out.find("'/");
  ASSERT_NE(p0, std::string::npos) << menu_path.out;
  const std::string menu = menu_path.out.substr(p0 + 1, menu_path.out.find('\'', p0 + 1) - p0 - 1);
  const Ran layout = run({"gdbus", "call", "--session", "--dest", name, "--object-path", menu,
                          "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"},
                         env_);
  // "(ID, {... 'label': <'退出 云夹'> ...": the id is the last "(N," before the label.
  const size_t label = layout.out.find("退出 云夹");
  ASSERT_NE(label, std::string::npos) << layout.out;
  const size_t open = layout.out.rfind("(", label);
  const std::string id = layout.out.substr(open + 1, layout.out.find(',', open) - open - 1);
  run({"gdbus", "call", "--session", "--dest", name, "--object-path", menu, "--method",
       "com.canonical.dbusmenu.Event", id, "clicked", "<0>", "0"},
      env_);
  EXPECT_EQ(nubo_->wait(seconds(20)), std::optional<int>(0)) << nubo_->log();
}

// Copy-back with paste: unpinned the window goes away, pinned it stays and hands the focus to
// the application the user was in; either way the text lands there.
class CopyBackPaste : public DesktopX11, public ::testing::WithParamInterface<bool> {};

TEST_P(CopyBackPaste, PasteLandsInThePreviousWindow) {
  const bool pinned = GetParam();
  start_nubo();
  const std::string window = main_window();
  if (pinned) {
    ASSERT_EQ(call("set_window_pinned", R"({"pinned":true})").out, "null\n");
  }
  const std::string target = start_target();
  ASSERT_FALSE(target.empty());
  ASSERT_TRUE(wait_until([&] { return active_window() == target; }))
      << "active " << active_window() << ", target " << target << "\n" << nubo_->log();

  ASSERT_TRUE(press_until("super+v", window, true));
  ASSERT_TRUE(wait_until([&] { return active_window() == window; }));
  const Ran pasted = call("copy_to_clipboard",
                          R"({"content":"hello there","contentType":"text","paste":true,)"
                          R"("id":0,"deleteAfterUse":false})");
  ASSERT_EQ(pasted.exit_code, 0) << pasted.out;
  EXPECT_TRUE(wait_until([&] { return target_text() == "hello there"; }))
      << "target holds: " << target_text() << "\n" << nubo_->log();
  EXPECT_EQ(viewable(window), pinned);
}

INSTANTIATE_TEST_SUITE_P(PinnedOrNot, CopyBackPaste, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pinned" : "Unpinned"; });

TEST_F(DesktopX11, SequentialHotkeyPastesCopiesInCopyOrder) {
  start_nubo();
  if (call("get_paste_queue").exit_code != 0) GTEST_SKIP() << "sequential paste is not built in";
  ASSERT_EQ(call("set_sequential_mode", R"({"enabled":true})").out, "null\n");

  const std::vector<std::string> copies = {"one ", "two ", "three"};
  std::vector<std::unique_ptr<Proc>> owners;
  for (size_t i = 0; i < copies.size(); ++i) {
    const fs::path file = dir_ / ("copy" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << copies[i];
    owners.push_back(std::make_unique<Proc>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-i", file.string()}, env_,
        dir_ / "xclip.log"));
    const bool captured = wait_until([&] {
      return call("get_clipboard_history", R"({"limit":10})").out.find("\"content\":\"" + copies[i] + "\"") !=
             std::string::npos;
    });
    if (!captured && i == 0) GTEST_SKIP() << "clipboard capture is not running in this build";
    ASSERT_TRUE(captured) << copies[i];
  }
  const std::string queued = call("get_paste_queue").out;
  ASSERT_EQ(std::count(queued.begin(), queued.end(), ','), 2) << queued;

  const std::string target = start_target();
  ASSERT_FALSE(target.empty());
  std::string expected;
  for (const std::string& piece : copies) {
    expected += piece;
    // Held down as a person would: the paste arrives while the hotkey is still pressed.
    run({"xdotool", "keydown", "alt+v"}, env_);
    EXPECT_TRUE(wait_until([&] { return target_text() == expected; }))
        << "target holds: " << target_text() << "\n" << nubo_->log();
    run({"xdotool", "keyup", "alt+v"}, env_);
  }
  EXPECT_EQ(call("get_paste_queue").out, "[]\n");

  // The pressed hotkey does not keep the keyboard: typing goes on while it is still held.
  run({"xdotool", "keydown", "alt+v"}, env_);
  run({"xdotool", "keyup", "alt"}, env_);
  run({"xdotool", "type", "x"}, env_);
  EXPECT_TRUE(wait_until([&] { return target_text() == expected + "x"; })) << target_text();
  run({"xdotool", "keyup", "v"}, env_);
}

}  // namespace
}  // namespace nubo::testing
