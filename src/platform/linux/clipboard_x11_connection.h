#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro, which would rename our own Status type.
#undef Status

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

// A private connection to the X server, shared by the clipboard, foreground and input backends.
namespace nubo::platform::x11 {

class Connection {
 public:
  // Opens $DISPLAY; an error when it is unset or cannot be reached.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  // -1 once the connection is lost, so that poll() on it waits for the other descriptors
  // instead of waking at once again and again.
  int fd() const { return lost() ? -1 : ConnectionNumber(dpy_); }
  // The server went away. Xlib calls on the connection then return at once and do nothing.
  bool lost() const { return lost_.load(); }
  void mark_lost() { lost_.store(true); }
  Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }
  std::string atom_name(Atom atom) const;

  // Errors of requests made on this thread between begin_trap() and end_trap() are collected
  // instead of ending the process; end_trap() waits for the server and returns the first
  // error code, 0 for none. Other windows can vanish at any moment, so every request on a
  // foreign window runs inside a trap.
  void begin_trap();
  int end_trap();

  // Reads the next event that satisfies `match`, handing every other event to `other`, until
  // `deadline`. False on timeout and once the connection is lost.
  bool wait_for(const std::function<bool(const XEvent&)>& match,
                const std::function<void(const XEvent&)>& other, XEvent& out,
                std::chrono::steady_clock::time_point deadline);

 private:
  explicit Connection(Display* dpy) : dpy_(dpy) {}
  Display* dpy_;
  std::atomic<bool> lost_{false};
};

// Puts the handlers of X errors that serve our connections in place, above whatever handler is
// there now (the toolkit puts its own in place when it connects). Errors of other connections
// go on to that one.
void stack_error_handlers();

// Runs `handler` once, on a thread of its own, when a connection to the display breaks (see
// platform::on_display_lost).
void set_loss_handler(std::function<void()> handler);

// A whole window property. Format 32 items arrive as C longs, as Xlib hands them over.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;  // format 8: the bytes; format 16/32: the items in Xlib's in-memory form
  bool exists() const { return type != None; }
  std::vector<unsigned long> longs() const;
};

// Reads the whole property in pieces, optionally deleting it after the last piece.
Property read_property(Display* dpy, Window window, Atom property, bool remove);

}  // namespace nubo::platform::x11
