// The file chooser and file drops of the main window, on GTK.
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "platform/file_dialogs.h"

namespace nubo::platform {
namespace {

// carries_files compares each offered target name against this one.
constexpr std::string_view kUriList = "text/uri-list";

// The page's window: the toplevel whose role is "main".
GtkWindow* main_window() {
  // Only the list is freed afterwards; the windows themselves stay GTK's.
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* role = gtk_window_get_role(w);
    if (role && std::string_view(role) == "main") {
      found = w;
      break;
    }
  }
  g_list_free(all);
  return found;
}

// "png" -> "*.[pP][nN][gG]": the chooser's patterns are case-sensitive.
std::string any_case_pattern(std::string_view ext) {
  std::string p = "*.";
  for (char c : ext) {
    const char lo = g_ascii_tolower(c);
    const char up = g_ascii_toupper(c);
    // Characters with no case pair, such as digits, are copied as they are: "mp3" gives
    // "*.[mM][pP]3".
    if (lo == up) {
      p += c;
    } else {
      p += '[';
      p += lo;
      p += up;
      p += ']';
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    // A filter with no extensions gets no entry. The label shows the extensions as given while the
    // patterns match any case: "Images" with {"png","jpg"} becomes "Images (*.png, *.jpg)".
    if (f.extensions.empty()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string label = f.name.empty() ? std::string("Files") : f.name;
    label += " (";
    for (size_t i = 0; i < f.extensions.size(); ++i) {
      if (i) label += ", ";
      label += "*." + f.extensions[i];
      gtk_file_filter_add_pattern(filter, any_case_pattern(f.extensions[i]).c_str());
    }
    label += ")";
    gtk_file_filter_set_name(filter, label.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The catch-all "*" entry comes after the requested filters, and only when some were requested.
  if (!filters.empty()) {
    GtkFileFilter* any = gtk_file_filter_new();
    gtk_file_filter_add_pattern(any, "*");
    gtk_file_filter_set_name(any, "*");
    gtk_file_chooser_add_filter(chooser, any);
  }
}

// A path from GLib's file-name encoding to UTF-8.
Result<std::string> utf8_path(const char* name) {
  // When the name cannot be converted, the result is an error rather than raw bytes, and the
  // message shows the raw name.
  gchar* text = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  if (!text) return Error{"The chosen path is not valid UTF-8: " + std::string(name)};
  std::string out(text);
  g_free(text);
  return out;
}

// Carries the caller's callback through the "response" signal's user data; on_response takes
// ownership and deletes it.
struct Pending {
  std::function<void(Result<std::vector<std::string>>)> done;
};

// Allows one chooser at a time: it is set when one is shown and cleared in on_response.
bool g_dialog_open = false;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Cancel, closing the window or any other response gives an empty list, not an error.
  Result<std::vector<std::string>> out = std::vector<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = names; l; l = l->next) {
      auto path = utf8_path(static_cast<const char*>(l->data));
      // One unconvertible name turns the whole result into an error, and the paths gathered before
      // it are discarded.
      if (!path) {
        out = Error{path.error()};
        break;
      }
      out.value().push_back(std::move(path).value());
    }
    g_slist_free_full(names, g_free);
  }
  // Cleared before done() runs, so the callback may open another dialog at once.
  g_dialog_open = false;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(out));
}

// Drag state of the page. inside is true from the first motion of a file drag until its leave or
// drop, so enter fires once per visit. dropping spans from drag-drop to the matching
// drag-data-received.
struct DropState {
  FileDropHandlers handlers;
  bool inside = false;
  bool dropping = false;
};

// Each offered target's atom name is fetched and freed in turn, and the first match for the
// uri-list target ends the search.
bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool match = name && std::string_view(name) == kUriList;
    g_free(name);
    if (match) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!carries_files(context)) return FALSE;  // the page's own drags
  // Copy is the only action offered back to the source, whatever it proposes.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!s->inside) {
    s->inside = true;
    if (s->handlers.enter) s->handlers.enter();
  }
  return TRUE;
}

// GTK announces a leave right before a drop: the leave counts only when no drop follows.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // A leave without a prior enter, as from a drag that carried no files, is ignored.
  if (!s->inside) return;
  g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* s = static_cast<DropState*>(d);
        if (s->inside && !s->dropping) {
          s->inside = false;
          if (s->handlers.leave) s->handlers.leave();
        }
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (!carries_files(context)) return FALSE;
  // Set before the data is requested, so the deferred leave queued just before it stays silent,
  // and on_drag_data knows this data answers a drop.
  s->dropping = true;
  // The data arrives later through drag-data-received; returning TRUE tells GTK the drop is
  // handled here.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // Data that arrives with no pending drop is left to the widget's other handlers.
  if (!s->dropping) return;
  // Stops further handlers of this signal from also receiving the files.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  s->dropping = false;
  s->inside = false;
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (bytes && length > 0) {
    paths = paths_from_uri_list(std::string(reinterpret_cast<const char*>(bytes), length));
  }
  // Success is reported only when at least one local path came out; the source is never asked to
  // delete anything.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // An empty result ends the visit with leave instead of drop, so the earlier enter still gets its
  // closing call.
  if (paths.empty()) {
    if (s->handlers.leave) s->handlers.leave();
  } else if (s->handlers.drop) {
    s->handlers.drop(std::move(paths));
  }
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < uri_list.size()) {
    size_t end = uri_list.find('\n', start);
    if (end == std::string::npos) end = uri_list.size();
    std::string line = uri_list.substr(start, end - start);
    // A last line with no newline moves start past the size, which ends the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* name = g_filename_from_uri(line.c_str(), nullptr, nullptr);
    if (!name) continue;  // not a local file
    auto path = utf8_path(name);
    g_free(name);
    if (path) out.push_back(std::move(path).value());
  }
  return out;
}

void show_file_dialog(const FileDialogRequest& request,
                      std::function<void(Result<std::vector<std::string>>)> done) {
  // The early checks answer through done at once, so the callback can run before show_file_dialog
  // returns.
  GtkWindow* parent = main_window();
  if (!parent) {
    done(Error{"File dialogs need Nubo's window, and there is none"});
    return;
  }
  if (g_dialog_open) {
    done(Error{"A file dialog is already open"});
    return;
  }
  // OpenFiles, and any kind not matched below, keeps the open action and the "_Open" button.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == FileDialogRequest::Kind::OpenFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (request.kind == FileDialogRequest::Kind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_role(GTK_WINDOW(dialog), "file-dialog");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Results are read as local file names, so non-local locations are not offered.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Multiple selection is set only for OpenFiles; the other kinds leave the chooser as created.
  if (request.kind == FileDialogRequest::Kind::OpenFiles) {
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  }
  // A folder picker has no extensions to match, so it gets no filters.
  if (request.kind != FileDialogRequest::Kind::OpenFolder) add_filters(chooser, request.filters);
  if (request.kind == FileDialogRequest::Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
  }
  // The main window keeps above other windows while pinned; its dialog must not end up below.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Set only after every check has passed, so a rejected request never blocks later ones.
  g_dialog_open = true;
  // The Pending is freed only in on_response, and presenting the window returns without waiting
  // for an answer.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_window_present(GTK_WINDOW(dialog));
}

// The main window and its page must already exist; the window's child receives the drops.
Status watch_file_drops(FileDropHandlers handlers) {
  GtkWindow* window = main_window();
  if (!window) return Error{"There is no main window"};
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  if (!view) return Error{"The main window has no page"};
  auto* state = new DropState{std::move(handlers)};  // lives as long as the window
  // All four signals share this one DropState, which ties the motion, leave, drop and data of a
  // drag together.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), state);
  return Status{};
}

}  // namespace nubo::platform
