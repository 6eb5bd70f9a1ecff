#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nubo {

struct AppState;

struct LaunchOptions {
  bool autostart = false;  // started at log-on
  bool headless = false;   // no window, no tray
};

LaunchOptions parse_launch_options(const std::vector<std::string>& args);

// What start-up decided for the shell that hosts the window.
struct StartupOutcome {
  std::unique_ptr<AppState> state;
  bool show_window = false;
};

// Data directory, database and settings snapshot. The error texts are the start-up stop
// messages. Callable on any thread: it touches no display.
Result<StartupOutcome> start_core(const LaunchOptions& options);

// Process entry for a normal run: single instance, start-up, the bridge, then the event loop.
int run_app(const std::vector<std::string>& args);

}  // namespace nubo
