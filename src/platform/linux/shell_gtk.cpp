// The UI thread's loop on GTK, screen facts from GDK, the theme variant, and restarting.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/linux/shell_gtk_internal.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace nubo::platform {
namespace {

std::thread::id g_ui_thread;
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_ended{false};
std::optional<bool> g_system_dark;

// Waiters of invoke_and_wait(); woken when their task ran or the loop ended.
std::mutex g_wait_mutex;
std::condition_variable g_wait_cv;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  if (!g_ended.load()) (*task)();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool contains_dark(const char* name) {
  if (!name) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("dark") != std::string::npos;
}

// The desktop's choice before we touch anything: the GNOME colour scheme when that schema is
// installed, else the toolkit's theme settings.
std::optional<bool> read_system_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source) {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema) {
      const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GSettings* s = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(s, "color-scheme");
        const bool dark = scheme && std::strcmp(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(s);
        if (dark) return true;
      }
    }
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark = prefer_dark || contains_dark(theme);
  g_free(theme);
  return dark;
}

// The web view's helper processes (WebKitWebProcess, WebKitNetworkProcess), and no other
// child: programs the user opened through us must survive a restart.
std::vector<pid_t> web_helper_processes() {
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
        name.rfind("WebKit", 0) == 0) {
      out.push_back(pid);
    }
  }
  closedir(proc);
  return out;
}

}  // namespace

int ui_scale() {
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = root ? gdk_window_get_scale_factor(root) : 1;
  return scale > 0 ? scale : 1;
}

ScreenRect scaled(const GdkRectangle& r) {
  const int s = ui_scale();
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

namespace ui {

Status init() {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"Cannot open the display"};
  g_ui_thread = std::this_thread::get_id();
  g_system_dark = read_system_dark();
  g_initialised = true;
  return {};
}

void run() {
  if (!g_ended.load()) gtk_main();
  {
    std::lock_guard lock(g_wait_mutex);
    g_ended = true;
  }
  g_wait_cv.notify_all();
}

void quit() {
  {
    std::lock_guard lock(g_wait_mutex);
    if (g_ended.exchange(true)) return;
  }
  g_wait_cv.notify_all();
  // gtk_main_quit belongs to the loop's own thread.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void post(std::function<void()> task) {
  if (g_ended.load()) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (g_ended.load()) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                     new std::function<void()>(std::move(task)), delete_task);
}

bool invoke_and_wait(const std::function<void()>& task) {
  if (on_ui_thread()) {
    task();
    return true;
  }
  auto done = std::make_shared<bool>(false);  // guarded by g_wait_mutex
  post([task, done] {
    task();
    {
      std::lock_guard lock(g_wait_mutex);
      *done = true;
    }
    g_wait_cv.notify_all();
  });
  std::unique_lock lock(g_wait_mutex);
  g_wait_cv.wait(lock, [&] { return *done || g_ended.load(); });
  return *done;
}

bool on_ui_thread() { return g_initialised.load() && std::this_thread::get_id() == g_ui_thread; }

ScreenPoint cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = ui_scale();
  return {x * s, y * s};
}

std::vector<ScreenRect> monitors() {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back(scaled(r));
  }
  return out;
}

void set_prefer_dark(bool dark) {
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

std::optional<bool> system_prefers_dark() { return g_system_dark; }

}  // namespace ui

GdkPixbuf* app_icon() {
  static GdkPixbuf* icon = [] {
    // A white cloud on a blue rounded square, drawn once.
    constexpr int kSize = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    const double r = 14;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kSize - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, kSize - r, kSize - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, kSize - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.16, 0.45, 0.91);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, 24, 36, 10, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 36, 30, 13, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 46, 38, 8, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 24, 36, 22, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
    cairo_surface_destroy(surface);
    return pixbuf;
  }();
  return icon;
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
