#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

// The desktop's file chooser over the main window, and files dragged onto it. UI thread only.
namespace nubo::platform {

struct FileFilter {
  std::string name;                     // shown in the chooser, e.g. "Image"
  std::vector<std::string> extensions;  // without the dot, matched in any letter case
};

struct FileDialogRequest {
  enum class Kind { OpenFiles, OpenFolder, Save };
  Kind kind = Kind::OpenFiles;
  std::string title;
  bool multiple = false;             // OpenFiles only
  std::vector<FileFilter> filters;   // OpenFiles and Save
  std::string default_name;          // Save only
};

// Shows the chooser, modal to the main window, and returns at once; `done` runs on the UI
// thread with the chosen paths (UTF-8; none when the user cancelled) or an error text.
void show_file_dialog(const FileDialogRequest& request,
                      std::function<void(Result<std::vector<std::string>>)> done);

struct FileDropHandlers {
  std::function<void()> enter;  // files came over the window
  std::function<void()> leave;  // they left again without being dropped
  std::function<void(std::vector<std::string>)> drop;  // local paths, UTF-8
};

// Takes the main window's file drags (other drags, such as text inside the page, stay the
// page's). An error when there is no main window.
Status watch_file_drops(FileDropHandlers handlers);

// The local paths of a "text/uri-list" body: file URIs only, comments and other schemes left out.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

}  // namespace nubo::platform
