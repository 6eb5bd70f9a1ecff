// The program's side of the desktop shell: loads libnubo-shell.so from beside the executable
// on the first init() and calls through the table it hands over. Until then nothing of the
// toolkit is mapped: the UI functions do nothing, as they do once the loop has ended.
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/linux/shell_backend.h"
#include "platform/system.h"

// From clipboard_x11_connection.h, whose X headers would clash with the shell's.
namespace nubo::platform::x11 {
void stack_error_handlers();
}

namespace nubo::platform {
namespace {

constexpr const char* kLibraryName = "libnubo-shell.so";

std::atomic<const ShellBackend*> g_backend{nullptr};

const ShellBackend* backend() { return g_backend.load(std::memory_order_acquire); }

}  // namespace

namespace ui {

Status load() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (backend()) return {};
  const std::filesystem::path path = executable_path().parent_path() / kLibraryName;
  // Everything resolved now: a broken library is an error here, not a crash later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error{std::string("Cannot load the desktop shell (") + (why ? why : path.string()) +
                 ")"};
  }
  using Entry = const ShellBackend* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, NUBO_SHELL_BACKEND_SYMBOL));
  const ShellBackend* table = entry ? entry() : nullptr;
  if (!table || table->version != ShellBackend::kVersion) {
    dlclose(handle);
    return Error{"Cannot load the desktop shell (" + path.string() +
                 " belongs to another build)"};
  }
  // Never unloaded: its threads and callbacks live as long as the process.
  g_backend.store(table, std::memory_order_release);
  return {};
}

Status init() {
  if (Status s = load(); !s) return s;
  Status s = backend()->init();
  // The toolkit puts its own X error handlers in place, ending the process on errors it
  // does not expect; ours go back on top and pass the toolkit's errors on to it.
  if (s) x11::stack_error_handlers();
  return s;
}

void run() {
  if (auto* b = backend()) b->run();
}

void quit() {
  if (auto* b = backend()) b->quit();
}

void post(std::function<void()> task) {
  if (auto* b = backend()) b->post(std::move(task));
}

void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (auto* b = backend()) b->post_after(delay, std::move(task));
}

bool invoke_and_wait(const std::function<void()>& task) {
  auto* b = backend();
  return b && b->invoke_and_wait(task);
}

bool on_ui_thread() {
  auto* b = backend();
  return b && b->on_ui_thread();
}

ScreenPoint cursor_position() {
  auto* b = backend();
  return b ? b->cursor_position() : ScreenPoint{};
}

std::vector<ScreenRect> monitors() {
  auto* b = backend();
  return b ? b->monitors() : std::vector<ScreenRect>{};
}

void set_prefer_dark(bool dark) {
  if (auto* b = backend()) b->set_prefer_dark(dark);
}

std::optional<bool> system_prefers_dark() {
  auto* b = backend();
  return b ? b->system_prefers_dark() : std::nullopt;
}

}  // namespace ui

std::unique_ptr<WebWindow> WebWindow::create(const Options& options) {
  auto* b = backend();
  return b ? b->create_window(options) : nullptr;
}

std::unique_ptr<Tray> Tray::create(const Options& options) {
  auto* b = backend();
  return b ? b->create_tray(options) : nullptr;
}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create() {
  auto* b = backend();
  return b ? b->create_shortcuts() : nullptr;
}

void show_file_dialog(const FileDialogRequest& request,
                      std::function<void(Result<std::vector<std::string>>)> done) {
  if (auto* b = backend()) {
    b->show_file_dialog(request, std::move(done));
  } else {
    done(Error{"File choosers need Nubo's window"});
  }
}

Status watch_file_drops(FileDropHandlers handlers) {
  auto* b = backend();
  if (!b) return Error{"File drops need Nubo's window"};
  return b->watch_file_drops(std::move(handlers));
}

}  // namespace nubo::platform
