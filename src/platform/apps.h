#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// The applications the system knows, which ones handle what, and starting them.
namespace nubo::platform {

// One application: its display name and what launches it (on Linux the desktop entry's id).
struct InstalledApp {
  std::string name;
  std::string id;
};

// The applications a user would pick from a menu (hidden entries left out), in the system's order.
std::vector<InstalledApp> installed_apps();

// The applications registered for the type of files with this extension (".txt"), the default
// one first; empty when the extension names no known type.
std::vector<InstalledApp> apps_for_extension(std::string_view extension);

// Display name of the default application for an extension (".png") or a URI scheme ("http");
// none when no application is registered.
std::optional<std::string> default_app_name(std::string_view extension_or_scheme);

// Starts the application `id` on one file path or URI, without waiting for it.
Status launch_app(std::string_view id, std::string_view path_or_uri);

// Starts an executable (or an application described by a file, such as a .desktop entry) with
// `argument` as its only argument: no shell ever reads it. Does not wait for the program.
Status launch_program(const std::filesystem::path& program, std::string_view argument);

// Shows `file` selected in the file manager; when none offers that, opens its folder.
Status show_in_folder(const std::filesystem::path& file);

}  // namespace nubo::platform
