/*
 * Runs a program as a child with stdout and stderr sent to pipes and stdin read from /dev/null,
 * then collects its output and exit status. The constructor spawns the child. pump() is the only
 * reader: it fills out_ and err_ and closes each pipe at end of file. wait(), wait_for_stdout()
 * and wait_for_stderr() call pump() in a loop until a deadline. The destructor kills and reaps any
 * child whose exit was never collected, which is how run_program() ends a child that outlives its
 * limit.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/child_env.h"

namespace nubo::testing {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Both pipes are close-on-exec, so the child keeps only the ends duplicated onto fds 1 and 2. When
// posix_spawn fails, pid_ stays -1 and started() reports false, but the read ends are still stored
// and the destructor closes them.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The test runner may block signals; the child starts with a clean mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = child_environment(env);
  auto arg_ptrs = c_strings(args);
  auto env_ptrs = c_strings(envs);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must give the program's path. Its return value is
  // an error number, not -1 with errno set.
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes its copies of the write ends. Otherwise the read ends would never report end
  // of file, even after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc == 0) pid_ = pid;
}

// exit_code_ is set only after wait() has reaped the child. A child that timed out or was never
// waited on is therefore killed here and reaped with a blocking waitpid.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !exit_code_) kill(pid_, sig);
}

// Only the pipes still open are polled. The time left is clamped at zero, so a deadline that has
// passed makes poll return at once. A timeout or poll error still returns true; false comes only
// when both pipes are closed.
bool ChildProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const int ready = poll(fds, n, static_cast<int>(std::max<int64_t>(0, left.count())));
  if (ready <= 0) return true;
  for (int i = 0; i < n; ++i) {
    // POLLHUP and POLLERR are accepted too, so the read that returns 0 or fails at end of file is
    // reached and the pipe gets closed.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    const bool is_out = fds[i].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

// With a 500 ms limit, output is drained for up to 500 ms or until both pipes close. After that,
// waitpid is tried every 10 ms until the same deadline. The exit code is cached, so later calls
// return it at once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  // Drain the pipes so that a chatty child never blocks on a full one.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < deadline) pump(deadline);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = exit_code_of(status);
      return exit_code_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Polling a pipe that is gone is a short sleep with a bound.
    poll(nullptr, 0, 10);
  }
}

// pump() reads both pipes, so stdout that arrives meanwhile is kept as well. The search runs once
// more when the deadline passes or both pipes close, because the last read may have brought the
// text.
bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline || !pump(deadline)) return err_.find(text) != std::string::npos;
  }
  return true;
}

bool ChildProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline || !pump(deadline)) return out_.find(text) != std::string::npos;
  }
  return true;
}

// If the spawn fails, the result holds -1 and a message naming argv[0]. Output is copied out
// before child is destroyed, and destroying it kills a child that is still running.
Finished run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::milliseconds limit) {
  ChildProcess child(argv, env);
  Finished f;
  if (!child.started()) {
    f.err = "could not start " + argv[0];
    return f;
  }
  auto code = child.wait(limit);
  f.exit_code = code ? *code : -1;
  f.out = child.out();
  f.err = child.err();
  return f;
}

}  // namespace nubo::testing
