// The entry of libnubo-shell.so: the GTK/WebKit implementations of the shell, as a table.
#include "platform/linux/shell_backend.h"

namespace {

// Points each function of the table at its GTK implementation. version keeps its default,
// kVersion, which the loader compares with its own.
nubo::platform::ShellBackend make_backend() {
  namespace p = nubo::platform;
  p::ShellBackend b;
  b.init = &p::ui::init;
  b.run = &p::ui::run;
  b.quit = &p::ui::quit;
  b.post = &p::ui::post;
  b.post_after = &p::ui::post_after;
  b.invoke_and_wait = &p::ui::invoke_and_wait;
  b.on_ui_thread = &p::ui::on_ui_thread;
  b.cursor_position = &p::ui::cursor_position;
  b.monitors = &p::ui::monitors;
  b.set_prefer_dark = &p::ui::set_prefer_dark;
  b.system_prefers_dark = &p::ui::system_prefers_dark;
  b.create_window = &p::WebWindow::create;
  b.create_tray = &p::Tray::create;
  b.create_shortcuts = &p::GlobalShortcuts::create;
  b.show_file_dialog = &p::show_file_dialog;
  b.watch_file_drops = &p::watch_file_drops;
  return b;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const nubo::platform::ShellBackend*
nubo_shell_backend() {
  // Built once on the first call and kept for the library's lifetime, so the returned pointer
  // stays valid for every caller.
  static const nubo::platform::ShellBackend backend = make_backend();
  return &backend;
}
