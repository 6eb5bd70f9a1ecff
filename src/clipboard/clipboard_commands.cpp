/*
 * Binds the copy-back functions to command names as runtime tasks, declaring each parameter by
 * name and kind; each handler reads its arguments back from Args by those same names.
 */
#include "clipboard/clipboard_commands.h"

#include "clipboard/copy_back.h"
#include "core/command_table.h"

namespace nubo {

void register_clipboard_commands(CommandTable& table) {
  using namespace param;
  table.add("copy_to_clipboard", Mode::Async,
            {text("content"), text("content_type"), boolean("paste"), i64("id"),
             boolean("delete_after_use")},
            [](AppState& app, const Args& a) {
              return copy_to_clipboard(app, a.text("content"), a.text("content_type"),
                                       a.boolean("paste"), a.i64("id"),
                                       a.boolean("delete_after_use"));
            });
  // save_file_copy works on files only, so this handler ignores the AppState it is passed.
  table.add("save_file_copy", Mode::Async, {text("source_path"), text("target_path")},
            [](AppState&, const Args& a) {
              return save_file_copy(a.text("source_path"), a.text("target_path"));
            });
}

}  // namespace nubo
