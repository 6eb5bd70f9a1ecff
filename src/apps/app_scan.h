#pragma once
#include <string>
#include <vector>

#include "apps/app_info.h"
#include "common/result.h"

namespace nubo {

// Shown when the system names no default application.
inline constexpr const char* kSystemDefault = "系统默认";

// The installed applications a user can choose from, tidied (see tidy_app_list).
std::vector<AppInfo> scan_installed_apps();

// The applications registered for files with this extension ("txt" or ".txt").
Result<std::vector<AppInfo>> get_associated_apps(const std::string& extension);

// Display name of the application the system uses for a content type, or kSystemDefault.
std::string get_system_default_app(const std::string& content_type);

}  // namespace nubo
