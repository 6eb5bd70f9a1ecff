/*
 * Starts and ends the background programs the desktop tests need and brings up a private X session
 * from them. spawn is the single way children are started: each gets its own process group, so
 * Proc and run can signal a whole group through the negative id. Proc follows one long-running
 * child whose output goes to a log file, run collects a short command's output through a pipe
 * under a deadline, and wait_until is the polling loop both they and XSession rely on. XSession
 * starts Xvfb, learns the display it chose, then starts openbox, and only reports itself up once
 * both answer X requests.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/child_env.h"

namespace nubo::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// stdin reads /dev/null and stdout and stderr both go to out_fd; the copies made by dup2 do not
// inherit O_CLOEXEC, so descriptors opened close-on-exec by the callers still reach the child.
// Returns -1 when the program could not be started.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, int out_fd, int pass_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty signal mask, so the child does not inherit signals blocked in the test process and
  // SIGTERM reaches it.
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own process group, so that stopping it also stops what it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = child_environment(env);
  auto arg_ptrs = c_strings(args);
  auto env_ptrs = c_strings(envs);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Polls every 10 ms: the exit code from exit_code_of once the child ended, -1 when waitpid fails,
// and none when it still runs at the deadline.
std::optional<int> reap(pid_t pid, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_code_of(status);
    if (r < 0) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

Proc::Proc(const std::vector<std::string>& argv, const Env& env, std::filesystem::path log,
           int pass_fd)
    : log_(std::move(log)) {
  // When the log cannot be opened, nothing is started and pid_ stays -1, which started() reports.
  const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The child holds its own copy of the log descriptor, so the parent closes its copy right away.
  pid_ = spawn(argv, env, fd, pass_fd);
  ::close(fd);
}

Proc::~Proc() { stop(); }

// The exit code once the process ended, without reaping it: while it is an unreaped zombie its
// id cannot be handed to a new process, so signalling its group stays safe. (Process ids wrap
// quickly on this machine, and other tests start X servers of their own.)
std::optional<int> Proc::ended() {
  // A never-started Proc counts as having ended with -1, so alive() is false and wait() returns at
  // once.
  if (pid_ <= 0) return -1;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
  // With WNOHANG and no child ready, waitid leaves the zeroed si_pid as 0, which means still
  // running.
  if (info.si_pid != pid_) return std::nullopt;
  // A death by signal maps to 128 plus its number, as shells report it: SIGTERM (15) gives 143.
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

bool Proc::alive() { return !ended(); }

std::optional<int> Proc::wait(milliseconds limit) {
  std::optional<int> code;
  wait_until([&] { return (code = ended()).has_value(); }, limit);
  return code;
}

// SIGTERM to the group, up to 10 s for the child to end, then SIGKILL and a blocking waitpid that
// finally reaps it; setting pid_ to -1 turns a second stop, including the destructor's, into
// nothing.
void Proc::stop() {
  if (pid_ <= 0) return;
  if (!ended()) {
    kill(-pid_, SIGTERM);
    wait(milliseconds(10000));
  }
  // Whatever the group left behind (the web view's helpers, a clipboard owner) goes too.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Proc::log() const {
  std::ifstream in(log_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Ran run(const std::vector<std::string>& argv, const Env& env, milliseconds limit) {
  Ran ran;
  int pipe_fds[2];
  // The parent must close its write end after spawning, or read would never see end of file while
  // the parent itself still held the pipe open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return ran;
  const pid_t pid = spawn(argv, env, pipe_fds[1], -1);
  ::close(pipe_fds[1]);
  if (pid <= 0) {
    ::close(pipe_fds[0]);
    return ran;
  }
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    // A timeout or interrupted poll loops back to recompute what is left, so the deadline decides
    // when to give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    // A read of 0 means every holder of the write end closed it, normally when the command exited.
    if (n <= 0) break;
    ran.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  // The time left plus 100 ms of grace: with a 30 s limit and end of file after 2 s, reap waits up
  // to about 28.1 s, and even past the deadline it still checks at least once.
  auto code = reap(pid, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()) +
                            milliseconds(100));
  if (!code) {
    // Killed and reaped, while exit_code stays -1 as the header documents for a command that did
    // not end.
    kill(-pid, SIGKILL);
    reap(pid, milliseconds(10000));
    return ran;
  }
  ran.exit_code = *code;
  return ran;
}

bool wait_until(const std::function<bool()>& ready, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // ready is checked before the deadline, so a condition that already holds returns true even
    // with a zero limit.
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

XSession::XSession(const std::filesystem::path& folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // The server picks a free display and writes its number to descriptor 3. Without -noreset
  // it resets whenever its last client leaves, refusing connections for a moment.
  xvfb_ = std::make_unique<Proc>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp", "-noreset"},
      Env{}, folder / "xvfb.log", fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // Xvfb writes the display number and a newline: "99\n" becomes ":99". Descriptor 3 of the child
  // was the write end, closed here, so a server that dies gives end of file and ends the loop
  // early.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start: " + xvfb_->log();
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  // Having a display number does not yet mean connections are accepted, so a real request must
  // succeed first.
  if (!wait_until([&] { return run({"xprop", "-root", "-len", "0"}, env()).exit_code == 0; })) {
    error_ = "Xvfb on " + display_ + " takes no connections: " + xvfb_->log();
    return;
  }
  wm_ = std::make_unique<Proc>(std::vector<std::string>{"openbox"}, env(), folder / "openbox.log");
  // openbox advertises itself through _NET_SUPPORTING_WM_CHECK on the root window; xprop prints
  // "window id" only once that property is set.
  const bool up = wait_until([&] {
    Ran r = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env());
    return r.exit_code == 0 && r.out.find("window id") != std::string::npos;
  });
  // Each failure sets error_ and returns, leaving the later programs unstarted; the unique_ptrs
  // still stop whatever was started.
  if (!up) error_ = "openbox did not start: " + wm_->log() + "\nXvfb: " + xvfb_->log();
}

XSession::~XSession() {
  // The window manager goes first, while its server still runs.
  wm_.reset();
  xvfb_.reset();
}

Env XSession::env() const {
  // A value of none removes the variable from the child's environment, keeping a child off any
  // session bus or Wayland compositor of the user running the tests.
  return {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

Env XSession::private_env(const std::filesystem::path& root) const {
  namespace fs = std::filesystem;
  for (const char* d : {"home", "data", "runtime", "tmp"}) fs::create_directories(root / d);
  // Only the owner may use the runtime folder, 0700.
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  Env e = env();
  e["HOME"] = (root / "home").string();
  e["XDG_DATA_HOME"] = (root / "data").string();
  // The config folder lies inside the private home.
  e["XDG_CONFIG_HOME"] = (root / "home" / ".config").string();
  e["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  e["TMPDIR"] = (root / "tmp").string();
  return e;
}

}  // namespace nubo::testing
