#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::testing {

// Environment changes for a child: a value, or none to remove the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Finished {
  int exit_code = -1;  // -1 when it did not end by itself within the limit (then it was killed)
  std::string out;
  std::string err;
};

// Runs a program to its end, collecting its output; killed when it outlives `limit`.
Finished run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::milliseconds limit);

// A program running in the background with its output in pipes. Killed and reaped when the
// object goes away, so a failing test leaves nothing behind.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig);
  // Waits for the end; the exit code, or none when the limit passed first.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Reads stderr until it holds `text`; false when the limit passed first or it closed.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit);
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit);
  // Everything read so far (wait() reads the rest).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available until `deadline`; false once both pipes are closed.
  bool pump(std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exit_code_;
};

}  // namespace nubo::testing
