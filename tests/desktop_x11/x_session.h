#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A private X desktop for the tests: Xvfb on a free display with a window manager, and the
// programs a test starts on it. Everything started here is ended when its object goes away.
namespace nubo::testing {

using Env = std::map<std::string, std::optional<std::string>>;  // none: remove the variable

// A background program with its output in a log file. Stopped (SIGTERM, then SIGKILL) and
// reaped when the object goes away.
class Proc {
 public:
  // `pass_fd`, when not -1, becomes the child's descriptor 3.
  Proc(const std::vector<std::string>& argv, const Env& env, std::filesystem::path log,
       int pass_fd = -1);
  ~Proc();
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  bool alive();
  // The exit code once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string log() const;
  void stop();

 private:
  std::optional<int> ended();

  int pid_ = -1;
  std::filesystem::path log_;
};

struct Ran {
  int exit_code = -1;  // -1: did not end within the limit (it was killed)
  std::string out;
};

// Runs a short command to its end; stdout is collected, stderr goes to stdout too.
Ran run(const std::vector<std::string>& argv, const Env& env,
        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits until `ready` holds, checking again and again until `limit`; false when it never did.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// How long the server on `display` waits before it repeats a held key, and then between
// repeats.
std::pair<std::chrono::milliseconds, std::chrono::milliseconds> key_repeat_timing(
    const std::string& display);

// Xvfb (1280 x 800) and openbox on a display number the server picked itself.
class XSession {
 public:
  explicit XSession(const std::filesystem::path& folder);
  ~XSession();
  // Empty when the session is up, else what went wrong.
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }
  // DISPLAY for this session, and no session bus.
  Env env() const;
  // env() with a home, data, config, runtime and temporary folder of their own under `root`,
  // so that a program under test sees no file of the user running the tests.
  Env private_env(const std::filesystem::path& root) const;

 private:
  std::string error_;
  std::string display_;
  std::unique_ptr<Proc> xvfb_;
  std::unique_ptr<Proc> wm_;
};

}  // namespace nubo::testing
