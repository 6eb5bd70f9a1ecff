/*
 * Gives the page the desktop file chooser and reports files dropped on the main window as events.
 * Each pick command builds a FileDialogRequest from its optional arguments. ask posts the dialog
 * to the UI thread and blocks the command's thread on a future until the dialog's callback
 * answers. one_path reduces that answer to a single path or null.
 */
#include "desktop/dialog_commands.h"

#include <cstdio>
#include <future>
#include <memory>

#include "core/app_state.h"
#include "core/command_table.h"
#include "desktop/shell_runner.h"
#include "platform/file_dialogs.h"
#include "platform/shell.h"

namespace nubo::desktop {
namespace {

using platform::FileDialogRequest;
using Paths = std::vector<std::string>;

constexpr const char* kNoWindow =
    "Choosing files needs Nubo's window: this Nubo runs without one (headless)";

std::vector<platform::FileFilter> filters_of(const Args& a) {
  // Without "extensions" there is no filter, and filter_name alone is ignored.
  if (!a.has("extensions")) return {};
  platform::FileFilter f;
  f.name = a.opt_text("filter_name").value_or("");
  for (std::string e : a.texts("extensions")) {
    while (!e.empty() && e.front() == '.') e.erase(e.begin());
    if (!e.empty()) f.extensions.push_back(std::move(e));
  }
  if (f.extensions.empty()) return {};
  return {std::move(f)};
}

// Shows the chooser on the UI thread and waits for the user's answer without holding a lock.
Result<Paths> ask(FileDialogRequest request) {
  // Fails at once when running_shell() reports no window, before anything is posted.
  if (!running_shell()) return Error{kNoWindow};
  // A promise cannot be copied, so it is shared to let both lambdas hold it.
  auto answer = std::make_shared<std::promise<Result<Paths>>>();
  auto future = answer->get_future();
  platform::ui::post([request = std::move(request), answer] {
    platform::show_file_dialog(request, [answer](Result<Paths> r) { answer->set_value(std::move(r)); });
  });
  return future.get();
}

// One path, or null when the user cancelled.
Result<Json> one_path(Result<Paths> r) {
  if (!r) return Error{r.error()};
  if (r.value().empty()) return Json(nullptr);
  return Json(r.value().front());
}

}  // namespace

void register_dialog_commands(CommandTable& t) {
  using namespace param;
  t.add("pick_files", Mode::Async,
        {optional(boolean("multiple")), optional(text("title")), optional(text("filter_name")),
         optional(texts("extensions"))},
        [](AppState&, const Args& a) -> Result<Json> {
          FileDialogRequest req;
          req.kind = FileDialogRequest::Kind::OpenFiles;
          // Single selection unless "multiple" is given and true.
          req.multiple = a.has("multiple") && a.boolean("multiple");
          req.title = a.opt_text("title").value_or("");
          req.filters = filters_of(a);
          auto r = ask(std::move(req));
          if (!r) return Error{r.error()};
          return Json(r.value());  // empty when cancelled
        });
  t.add("pick_folder", Mode::Async, {optional(text("title"))},
        [](AppState&, const Args& a) -> Result<Json> {
          FileDialogRequest req;
          req.kind = FileDialogRequest::Kind::OpenFolder;
          req.title = a.opt_text("title").value_or("");
          return one_path(ask(std::move(req)));
        });
  t.add("pick_save_path", Mode::Async,
        {optional(text("default_name")), optional(text("title")), optional(text("filter_name")),
         optional(texts("extensions"))},
        [](AppState&, const Args& a) -> Result<Json> {
          FileDialogRequest req;
          req.kind = FileDialogRequest::Kind::Save;
          req.title = a.opt_text("title").value_or("");
          req.default_name = a.opt_text("default_name").value_or("");
          req.filters = filters_of(a);
          return one_path(ask(std::move(req)));
        });
}

void watch_window_file_drops(AppState& app) {
  platform::FileDropHandlers h;
  h.enter = [&app] { app.events.emit("file-drag-enter", Json(nullptr)); };
  h.leave = [&app] { app.events.emit("file-drag-leave", Json(nullptr)); };
  // The handlers keep a reference to app, so app must outlive the watch.
  h.drop = [&app](std::vector<std::string> paths) { app.events.emit("file-drop", Json(paths)); };
  if (Status s = platform::watch_file_drops(std::move(h)); !s) {
    // A failure only logs a warning, and the program carries on without drops.
    std::fprintf(stderr, "[WARN] File drops on the window stay off: %s\n", s.error().c_str());
  }
}

}  // namespace nubo::desktop
