// Restarting and ending the process: what the core needs with or without the desktop shell.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/system.h"

namespace nubo::platform {
namespace {

// Our children whose name starts with `prefix` (every child for an empty one).
std::vector<pid_t> child_processes(const std::string& prefix) {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    const size_t open = line.find('(');
    const std::string name = open < close ? line.substr(open + 1, close - open - 1) : "";
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self &&
        name.rfind(prefix, 0) == 0) {
      out.push_back(pid);
    }
  }
  closedir(proc);
  return out;
}

// The web view's helper processes (WebKitWebProcess, WebKitNetworkProcess), and no other
// child: programs the user opened through us must survive a restart.
std::vector<pid_t> web_helper_processes() { return child_processes("WebKit"); }

}  // namespace

void adopt_children_of_replaced_image() {
  // A fresh start has no child at all: one call tells, without reading /proc.
  siginfo_t info{};
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  for (pid_t child : child_processes("")) {
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
  }
}

Status restart_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    const size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string exe = executable_path().string();
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Other threads keep running until exec replaces the process, so descriptors are not closed
  // here but marked to close at exec: the lock goes with them, and nothing else leaks into the
  // new start (the web view's sockets, the display connections, the bridge's listener).
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(dir);
  }
  // After exec nobody would reap the web view's helpers, so they end here.
  for (pid_t child : web_helper_processes()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  execv(exe.c_str(), argv.data());
  return Error{std::string("Cannot restart: ") + std::strerror(errno)};
}

namespace {

// Counts requests to end. A signal handler may write to it, so it is made before any handler
// is installed and never closed.
int exit_request_fd() {
  static const int fd = eventfd(0, EFD_CLOEXEC);
  return fd;
}
int g_exit_fd = -1;  // exit_request_fd(), readable from a signal handler

void on_stop_signal(int) {
  const uint64_t one = 1;
  (void)!write(g_exit_fd, &one, sizeof one);
}

}  // namespace

void request_process_exit() {
  const uint64_t one = 1;
  (void)!write(exit_request_fd(), &one, sizeof one);
}

void wait_for_exit_request() {
  g_exit_fd = exit_request_fd();
  // A stop signal goes to any thread that has it unblocked, and the toolkit's libraries start
  // threads before main() that do: the handler turns it into a request wherever it lands.
  // While every thread blocks it, it stays pending for the process and signalfd reads it.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const int signal_fd = signalfd(-1, &stops, SFD_CLOEXEC);
  for (;;) {
    pollfd fds[2] = {{g_exit_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int n = poll(fds, signal_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // cannot wait: end rather than hang
    if ((fds[0].revents | fds[1].revents) & POLLIN) return;
  }
}

}  // namespace nubo::platform
