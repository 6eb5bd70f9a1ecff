#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

// The desktop shell: the UI thread's event loop, the web-view window and the tray. Apart from
// load(), post(), invoke_and_wait() and quit(), everything here runs on the UI thread only.
// The toolkit is loaded on demand (load() or init()): before that the UI functions do
// nothing, and a start without a window never maps the toolkit's libraries.
namespace nubo::platform {

// Screen positions and sizes in physical pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
};
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

namespace ui {

// Loads the toolkit's half of the shell; an error names what is missing. Callable from any
// thread; init() does it when it was not done.
Status load();
// Connects the toolkit to the display and makes the calling thread the UI thread. Call it
// before any other connection to the display is opened. An error without a display.
Status init();
// Runs the event loop until quit().
void run();
// Ends run(); callable from any thread.
void quit();
// Queues `task` on the UI thread; callable from any thread. Dropped once the loop has ended.
void post(std::function<void()> task);
// Runs `task` on the UI thread after `delay`.
void post_after(std::chrono::milliseconds delay, std::function<void()> task);
// Runs `task` on the UI thread and waits for it (at once when called there). False when the
// loop ended before the task could run.
bool invoke_and_wait(const std::function<void()>& task);
bool on_ui_thread();

ScreenPoint cursor_position();
// Every monitor, in the order the system lists them.
std::vector<ScreenRect> monitors();

// Switches the toolkit's windows (and the page's colour scheme) to the dark or light variant.
void set_prefer_dark(bool dark);
// Whether the desktop's own theme is dark, as it was before the program changed anything;
// none when it cannot be told.
std::optional<bool> system_prefers_dark();

}  // namespace ui

// The main window: a borderless toplevel holding the web view of the page.
class WebWindow {
 public:
  struct Options {
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    std::string url;
    // Addresses that start with this stay in the window; other links open in the browser.
    std::string origin;
    // After the window has been hidden this long the page is unloaded (its process ends) and
    // loaded again at the next show; 0 keeps it loaded.
    std::chrono::seconds unload_after{600};
    // Asked when the unload is due: true keeps the page loaded (it plays the copy and paste
    // sounds while hidden); asked again after the same delay.
    std::function<bool()> keep_page;
  };
  // The window is created hidden and starts loading the page at once.
  static std::unique_ptr<WebWindow> create(const Options& options);
  virtual ~WebWindow() = default;

  virtual bool visible() = 0;
  virtual bool minimised() = 0;
  virtual bool has_focus() = 0;
  // Shows the window. With `focus` it is raised and the window manager is asked to give it
  // the focus; without, it appears without taking the focus.
  virtual void show(bool focus) = 0;
  virtual void hide() = 0;
  virtual void set_keep_above(bool above) = 0;
  virtual void move_to(ScreenPoint top_left) = 0;
  virtual void resize(int width, int height) = 0;  // logical pixels
  // The outer rectangle; none before the window was first shown.
  virtual std::optional<ScreenRect> frame() = 0;
  // The outer size, known before the first show too.
  virtual ScreenRect outer_size() = 0;
  // The monitor that holds most of the window (or the nearest one).
  virtual std::optional<ScreenRect> monitor() = 0;
  // Lets the user move the window with the primary button while it is held; nothing when it
  // was already released (the window would otherwise follow the pointer until the next click).
  virtual void begin_move_drag() = 0;
  // Whether the user is still busy with the window although it lost the focus: a menu or
  // drop-down of ours is open, or the window is being moved or resized (a button is held
  // with the pointer on it). The window manager's grab for a move takes the focus away.
  virtual bool interaction_in_progress() = 0;
  // The window's X11 id.
  virtual uint64_t native_id() = 0;
  virtual void on_focus_lost(std::function<void()> handler) = 0;
};

// The icon in the desktop's tray area.
class Tray {
 public:
  struct Item {
    std::string id;
    std::string label;
    std::function<void()> on_select;  // on the UI thread
  };
  struct Options {
    std::string id;
    std::string title;
    std::vector<Item> items;
    // The item that the tray's direct activation selects: a left click on hosts that send
    // StatusNotifierItem.Activate, a middle click on the others.
    std::string activate_item;
  };
  // Never fails: without a session bus the icon goes to the X11 tray area, if there is one.
  static std::unique_ptr<Tray> create(const Options& options);
  virtual ~Tray() = default;
  virtual void set_visible(bool visible) = 0;
};

// Restarting and ending the process need no toolkit.

// Replaces this process with a fresh start of the same executable and the same arguments.
// Every descriptor (the single-instance lock among them) closes on the way, so the new start
// takes over as the only instance. Returns only on failure.
Status restart_process();

// Waits in the background for the children a restart carried over from the replaced image
// (a web view helper still starting, a program the user opened), which nothing else waits
// for any more, so that none stays a zombie once it ends. Called at start, before any child.
void adopt_children_of_replaced_image();

// Asks the process to end: wait_for_exit_request() returns. Callable from any thread and
// from the UI thread's handlers; sends no signal.
void request_process_exit();

// Blocks until the process is asked to end: request_process_exit(), or a stop signal
// (SIGINT, SIGTERM) whichever thread it reaches. Call it from one thread only.
void wait_for_exit_request();

}  // namespace nubo::platform
