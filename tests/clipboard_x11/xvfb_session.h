#pragma once
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../e2e/process.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// Polls `condition` until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private X server on a display number it picks itself, with DISPLAY pointing at it for
// this process and the programs it starts. Gone (with everything connected to it) at the end.
class XvfbSession {
 public:
  XvfbSession() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "2", "-nolisten", "tcp",
                                 "-screen", "0", "1280x800x24"},
        EnvChanges{});
    if (!server_->started()) return;
    // The server writes its display number as a line of its own once it accepts clients.
    wait_until(
        [&] {
          server_->wait_for_stderr("\x01never\x01", std::chrono::milliseconds(50));
          display_ = number_line(server_->err());
          return !display_.empty();
        },
        std::chrono::seconds(30));
    if (!display_.empty()) {
      env_ = std::make_unique<ScopedEnv>("DISPLAY", display_);
    }
  }

  ~XvfbSession() {
    // A server ended by a signal it can handle removes its socket and lock file.
    if (server_ && server_->started()) {
      server_->signal(SIGTERM);
      server_->wait(std::chrono::seconds(10));
    }
  }
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ready() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  EnvChanges env() const { return {{"DISPLAY", display_}}; }

  // Runs a program against this display to its end.
  Finished run(const std::vector<std::string>& argv) const {
    return run_program(argv, env(), std::chrono::seconds(30));
  }
  // Starts a program against this display in the background.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) const {
    return std::make_unique<ChildProcess>(argv, env());
  }

 private:
  static std::string number_line(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        return ":" + line;
      }
      start = end + 1;
    }
    return {};
  }

  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ScopedEnv> env_;
  std::string display_;
};

}  // namespace nubo::testing
