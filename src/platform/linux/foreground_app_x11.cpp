// The active window's application: _NET_ACTIVE_WINDOW on the root window (set by the window
// manager), its _NET_WM_PID, and the executable behind that process in /proc.
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/foreground_app.h"
#include "platform/linux/clipboard_x11_connection.h"

namespace nubo::platform {
namespace {

class X11ForegroundApp final : public ForegroundApp {
 public:
  explicit X11ForegroundApp(std::unique_ptr<x11::Connection> conn)
      : conn_(std::move(conn)),
        active_window_(conn_->atom("_NET_ACTIVE_WINDOW")),
        wm_pid_(conn_->atom("_NET_WM_PID")) {}

  std::string name() override {
    long pid = 0;
    {
      std::lock_guard lock(mutex_);
      Display* dpy = conn_->display();
      conn_->begin_trap();
      const x11::Property active = x11::read_property(dpy, conn_->root(), active_window_, false);
      const auto windows = active.longs();
      if (!windows.empty() && windows[0] != None) {
        const auto pids = x11::read_property(dpy, windows[0], wm_pid_, false).longs();
        if (!pids.empty()) pid = static_cast<long>(pids[0]);
      }
      // The window may have gone away between the two reads.
      if (conn_->end_trap() != 0) pid = 0;
    }
    if (pid <= 0) return kUnknownApp;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return kUnknownApp;
    std::string file = exe.filename().string();
    // The kernel marks a replaced executable; the name is still the program's.
    constexpr std::string_view kDeleted = " (deleted)";
    if (file.size() > kDeleted.size() && file.ends_with(kDeleted)) {
      file.resize(file.size() - kDeleted.size());
    }
    return file.empty() ? kUnknownApp : file;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> conn_;
  Atom active_window_;
  Atom wm_pid_;
};

}  // namespace

Result<std::shared_ptr<ForegroundApp>> open_system_foreground_app() {
  auto conn = x11::Connection::open();
  if (!conn) return Error{conn.error()};
  return std::shared_ptr<ForegroundApp>(
      std::make_shared<X11ForegroundApp>(std::move(conn).value()));
}

}  // namespace nubo::platform
