#include "app/startup.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include "app/command_registry.h"
#include "bridge/access.h"
#include "bridge/bridge_server.h"
#include "bridge/instance.h"
#include "clipboard/monitor.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "core/data_dir.h"
#include "core/dispatcher.h"
#include "core/machine_identity.h"
#include "core/runtime.h"
#include "core/settings_commands.h"
#include "core/settings_state.h"
#include "core/temp_sweep.h"
#include "core/usage_ping.h"
#include "desktop/shell_runner.h"
#include "history/index_build.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "transfer/transfer_commands.h"
#include "sync/cloud_sync.h"

namespace nubo {

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (const auto& a : args) {
    if (a == "--autostart") o.autostart = true;
    if (a == "--headless") o.headless = true;
  }
  return o;
}

Result<StartupOutcome> start_core(const LaunchOptions& options) {
  // Leftover temporary files go on a thread of their own; nobody waits for it.
  std::thread([] {
    platform::name_this_thread("temp-sweep");
    sweep_temporary_files();
  }).detach();

  auto dir = prepare_data_dir();
  if (!dir) return Error{dir.error()};

  auto opened = Database::open(dir.value() / "clipboard.db");
  if (!opened) return Error{"Failed to init database"};
  Database db = std::move(opened).value();
  if (!db.create_schema() || !db.migrate_columns()) return Error{"Failed to init database"};
  db.seed_settings(seeded_settings());

  auto state = std::make_unique<AppState>(std::move(db), dir.value());
  StartupOutcome outcome;
  {
    auto conn = state->db.lock();
    load_settings_snapshot(*conn, state->settings);
    auto silent = conn->get_setting("app.silent_start");
    outcome.show_window =
        show_window_at_start(silent ? silent.value() : std::nullopt, options.autostart);
    auto pinned = conn->get_setting("app.window_pinned");
    state->window_pinned = pinned && pinned.value() && *pinned.value() == "true";
  }
  // De-duplication and search read the whole history once; not on the start-up path.
  start_index_build(state->db);
  // Later subsystems start here, in this order, without being waited for: edge docking, the
  // paste queue, the clipboard monitor, the hotkeys, the tray and theme, and the cloud sync.
  outcome.state = std::move(state);
  return outcome;
}

// The usage identity and the once-a-day ping: nothing at start needs them.
void start_usage_ping(AppState& state) {
  auto conn = state.db.lock();
  const std::string anon_id = ensure_anonymous_id(*conn);
  if (claim_daily_ping(*conn, utc_date(std::chrono::system_clock::now()))) {
    start_daily_ping(anon_id);
  }
}

int run_app(const std::vector<std::string>& args) {
  std::printf("Starting Nubo...\n");
  std::fflush(stdout);
  const LaunchOptions options = parse_launch_options(args);

  // Block the stop signals before any thread starts so that only the main thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto lock = InstanceLock::acquire();
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().c_str());
    return 1;
  }
  if (!lock.value()) {
    // Another instance runs: ask it to show its window and leave.
    if (activate_running_instance()) return 0;
    std::fprintf(stderr, "Nubo is already running but did not answer.\n");
    return 1;
  }

  // The runtime outlives the shared state: what the state holds (the clipboard's change
  // callback) keeps strands of it. Its workers stop before the state goes (stop_workers below).
  Runtime runtime(4);
  struct Core {
    StartupOutcome started;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<BridgeServer> server;
    std::string error;
  } core;
  struct StopWorkers {
    Runtime& runtime;
    ~StopWorkers() { runtime.stop(); }
  } stop_workers{runtime};

  // Everything up to the published page address; no toolkit needed.
  auto start_and_publish = [&] {
    auto started = start_core(options);
    if (!started) {
      core.error = started.error();
      return;
    }
    core.started = std::move(started).value();
    AppState& state = *core.started.state;
    static CommandTable table;
    register_all_commands(table);
    start_clipboard_services(state, runtime);
    transfer::start_transfer_service(state, runtime);
    // After the clipboard, which received texts are written to. It runs for the whole process.
    start_cloud_sync(state, runtime, cloud_sync_options_from_environment());
    core.dispatcher = std::make_unique<Dispatcher>(
        table, state, [&](std::function<void()> f) { runtime.post_serial(std::move(f)); },
        [&](std::function<void()> f) { runtime.post(std::move(f)); });

    BridgeServer::Options server_options;
    if (auto home = platform::home_dir()) server_options.file_roots.push_back(*home);
    server_options.file_roots.push_back(state.data_dir);
    server_options.on_activate = [] { desktop::activate_main_window(); };
    // The address of the previous run when its port is free, so that pages left open (a
    // browser tab) find their core again after a restart.
    auto server = [&]() -> Result<std::unique_ptr<BridgeServer>> {
      if (auto previous = lock.value()->previous_ui_url()) {
        if (auto address = bridge::parse_page_url(*previous)) {
          BridgeServer::Options same = server_options;
          same.port = address->port;
          same.token = address->token;
          auto taken =
              BridgeServer::start(runtime, *core.dispatcher, state.events, std::move(same));
          if (taken) return taken;
        }
      }
      return BridgeServer::start(runtime, *core.dispatcher, state.events,
                                 std::move(server_options));
    }();
    if (!server) {
      core.error = "Failed to start the command bridge: " + server.error();
      return;
    }
    core.server = std::move(server).value();
    if (auto s = lock.value()->publish_ui_url(core.server->page_url()); !s) {
      std::fprintf(stderr, "[WARN] Could not publish the page address: %s\n",
                   s.error().c_str());
    }
    std::printf("Nubo is running. Open its page with the address printed by: nubo --ui-url\n");
    std::fflush(stdout);
    runtime.post([&state] { start_usage_ping(state); });
  };

  bool want_gui = false;
  if (options.headless) {
    std::fprintf(stderr, "[WARN] Headless: running without window, tray and hotkeys.\n");
  } else if (!platform::display_available()) {
    std::fprintf(stderr, "[WARN] No display: running without window, tray and hotkeys.\n");
  } else {
    want_gui = true;
  }
  // A window is wanted: the desktop shell is loaded once the address is out. Loading it
  // meanwhile would hold the start up rather than speed it: while the dynamic loader maps and
  // relocates the toolkit's ~170 libraries it holds the lock every new thread needs, and the
  // core starts several. Commands that need the window wait for it until it is built.
  if (want_gui) desktop::expect_shell();
  start_and_publish();
  bool gui = false;
  if (want_gui && core.error.empty()) {
    if (Status s = desktop::prepare_shell(); !s) {
      std::fprintf(stderr, "[WARN] %s: running without window, tray and hotkeys.\n",
                   s.error().c_str());
    } else {
      gui = true;
    }
  }
  if (!core.error.empty()) {
    std::fprintf(stderr, "%s\n", core.error.c_str());
    return 1;
  }
  AppState& state = *core.started.state;

  if (gui) {
    // A stop signal or the quit command ends the UI loop, and with it the run.
    std::thread([] {
      platform::name_this_thread("stop-signals");
      platform::wait_for_exit_request();
      desktop::stop_shell();
    }).detach();
    desktop::run_shell(state, {core.server->page_url(), core.started.show_window});
  } else {
    platform::wait_for_exit_request();
  }
  // The quit command's reply goes out before the process ends.
  runtime.settle(std::chrono::seconds(2));
  std::fflush(stdout);
  // No orderly shutdown of background work: it ends with the process.
  std::_Exit(0);
}

}  // namespace nubo
