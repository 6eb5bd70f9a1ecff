#include "platform/linux/clipboard_x11_connection.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/system.h"

namespace nubo::platform::x11 {
namespace {

std::mutex g_displays_mutex;
std::map<Display*, Connection*> g_displays;  // connections that belong to these backends
// Connections whose server went away, kept reachable to the end: left behind on purpose.
std::vector<Display*>* g_abandoned = new std::vector<Display*>;
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
thread_local int t_trap_depth = 0;
thread_local int t_trapped_error = 0;

// The loss of the display is announced once per handler given to on_display_lost.
std::mutex g_loss_mutex;
std::condition_variable g_loss_cv;
std::function<void()> g_loss_handler;
bool g_loss_announced = false;
bool g_loss_handled = true;
// How long the toolkit's connection lets the handler work before its own handler ends the run.
constexpr auto kLossGrace = std::chrono::seconds(6);

// One handler serves the whole process: errors on our connections are noted for the trap;
// errors on other connections (the toolkit's) go to the handler that was there before.
int on_x_error(Display* dpy, XErrorEvent* event) {
  bool ours;
  {
    std::lock_guard lock(g_displays_mutex);
    ours = g_displays.count(dpy) > 0;
  }
  if (ours) {
    if (t_trapped_error == 0) t_trapped_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(dpy, event) : 0;
}

void announce_loss(Display* dpy) {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_loss_mutex);
    if (g_loss_announced) return;
    g_loss_announced = true;
    g_loss_handled = false;
    handler = std::move(g_loss_handler);
    g_loss_handler = nullptr;
  }
  std::printf("[WARN] Lost the connection to the display %s.\n",
              dpy ? DisplayString(dpy) : "");
  std::fflush(stdout);
  // On a thread of its own: this one is inside Xlib, and the handler may wait for others.
  std::thread([handler = std::move(handler)] {
    name_this_thread("display-lost");
    if (handler) handler();
    {
      std::lock_guard lock(g_loss_mutex);
      g_loss_handled = true;
    }
    g_loss_cv.notify_all();
  }).detach();
}

// Xlib calls this when a connection breaks, then the connection's exit handler. Ours return,
// so the process goes on and our connections just stop working.
int on_io_error(Display* dpy) {
  bool ours = false;
  {
    std::lock_guard lock(g_displays_mutex);
    if (auto it = g_displays.find(dpy); it != g_displays.end()) {
      it->second->mark_lost();
      ours = true;
    }
  }
  announce_loss(dpy);
  if (ours) return 0;
  // The toolkit's connection: its own handler ends the process, so let ours finish first.
  {
    std::unique_lock lock(g_loss_mutex);
    g_loss_cv.wait_for(lock, kLossGrace, [] { return g_loss_handled; });
  }
  return g_previous_io_handler ? g_previous_io_handler(dpy) : 0;
}

void keep_running(Display*, void*) {}

}  // namespace

// Whatever handler was there before ours (Xlib's, or the toolkit's) gets the errors of the
// other connections; never our own, which would loop.
void stack_error_handlers() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error) {
    g_previous_handler = before;
  }
  if (XIOErrorHandler before = XSetIOErrorHandler(on_io_error); before != on_io_error) {
    g_previous_io_handler = before;
  }
}

void set_loss_handler(std::function<void()> handler) {
  std::lock_guard lock(g_loss_mutex);
  g_loss_handler = std::move(handler);
  g_loss_announced = false;
}

Result<std::unique_ptr<Connection>> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return Error{"No display: DISPLAY is not set"};
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return Error{std::string("Cannot open display ") + name};
  stack_error_handlers();
  XSetIOErrorExitHandler(dpy, keep_running, nullptr);
  std::unique_ptr<Connection> conn(new Connection(dpy));
  {
    std::lock_guard lock(g_displays_mutex);
    g_displays.insert_or_assign(dpy, conn.get());
  }
  return conn;
}

Connection::~Connection() {
  // Xlib can wait forever closing a connection whose server is gone; the little it holds is
  // left behind instead.
  pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) mark_lost();
  if (!lost()) {
    // Still ours while it closes: a server ending right now breaks the connection inside
    // XCloseDisplay, and a connection not known as ours would go to Xlib's handler, which
    // ends the process.
    XCloseDisplay(dpy_);
    std::lock_guard lock(g_displays_mutex);
    // The address may already belong to a connection opened since.
    if (auto it = g_displays.find(dpy_); it != g_displays.end() && it->second == this) {
      g_displays.erase(it);
    }
    return;
  }
  std::lock_guard lock(g_displays_mutex);
  g_displays.erase(dpy_);
  g_abandoned->push_back(dpy_);
}

std::string Connection::atom_name(Atom atom) const {
  if (atom == None) return {};
  char* name = XGetAtomName(dpy_, atom);
  if (!name) return {};
  std::string out(name);
  XFree(name);
  return out;
}

void Connection::begin_trap() {
  if (t_trap_depth++ == 0) {
    XSync(dpy_, False);
    t_trapped_error = 0;
  }
}

int Connection::end_trap() {
  XSync(dpy_, False);
  const int error = t_trapped_error;
  if (--t_trap_depth == 0) t_trapped_error = 0;
  return error;
}

bool Connection::wait_for(const std::function<bool(const XEvent&)>& match,
                          const std::function<void(const XEvent&)>& other, XEvent& out,
                          std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (lost()) return false;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (match(ev)) {
        out = ev;
        return true;
      }
      if (other) other(ev);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
  }
}

std::vector<unsigned long> Property::longs() const {
  std::vector<unsigned long> out(items);
  if (format == 32 && bytes.size() >= items * sizeof(unsigned long)) {
    std::memcpy(out.data(), bytes.data(), items * sizeof(unsigned long));
  } else {
    out.clear();
  }
  return out;
}

Property read_property(Display* dpy, Window window, Atom property, bool remove) {
  Property out;
  long offset = 0;  // in 32-bit units
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // 4 MB per request keeps every reply well inside what the server sends at once.
    const int rc = XGetWindowProperty(dpy, window, property, offset, 1L << 20, False,
                                      AnyPropertyType, &type, &format, &items, &after, &data);
    if (rc != Success || type == None) {
      if (data) XFree(data);
      break;
    }
    out.type = type;
    out.format = format;
    out.items += items;
    const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    out.bytes.append(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
    offset += static_cast<long>(items * (format / 8) / 4);
    if (after == 0) break;
  }
  if (remove) XDeleteProperty(dpy, window, property);
  return out;
}

}  // namespace nubo::platform::x11
