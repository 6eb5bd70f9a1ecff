/*
 * Registers the application commands. Each entry names its mode, its typed parameters and a
 * handler that reads them from Args, calls the apps functions and turns the result into JSON or an
 * error.
 */
#include "apps/apps_commands.h"

#include "apps/app_scan.h"
#include "apps/open_content.h"
#include "core/command_table.h"

namespace nubo {

namespace {

// A command with nothing to return answers null on success and carries the status text as its
// error.
Result<Json> done(const Status& s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

}  // namespace

void register_apps_commands(CommandTable& table) {
  using namespace param;
  // The scan, the association query and open_content are marked Async; the quick lookups and the
  // folder and file opens are marked Sync.
  table.add("scan_installed_apps", Mode::Async, {},
            [](AppState&, const Args&) -> Result<Json> { return to_json(scan_installed_apps()); });
  table.add("get_associated_apps", Mode::Async, {text("extension")},
            [](AppState&, const Args& a) -> Result<Json> {
              auto apps = get_associated_apps(a.text("extension"));
              if (!apps) return Error{apps.error()};
              return to_json(apps.value());
            });
  table.add("get_system_default_app", Mode::Sync, {text("content_type")},
            [](AppState&, const Args& a) -> Result<Json> {
              return Json(get_system_default_app(a.text("content_type")));
            });
  // The id may be negative for a session entry; open_content counts a use only for ids from 1 up.
  table.add("open_content", Mode::Async, {i64("id"), text("content"), text("content_type")},
            [](AppState& app, const Args& a) {
              return done(open_content(app, a.i64("id"), a.text("content"), a.text("content_type")));
            });
  table.add("open_folder", Mode::Sync, {text("path")},
            [](AppState&, const Args& a) { return done(open_folder(a.text("path"))); });
  table.add("open_file_with_default_app", Mode::Sync, {text("file_path")},
            [](AppState&, const Args& a) { return done(open_file_with_default_app(a.text("file_path"))); });
  table.add("open_file_location", Mode::Sync, {text("file_path")},
            [](AppState&, const Args& a) { return done(open_file_location(a.text("file_path"))); });
  table.add("open_data_folder", Mode::Sync, {},
            [](AppState&, const Args&) { return done(open_data_folder()); });
}

}  // namespace nubo
